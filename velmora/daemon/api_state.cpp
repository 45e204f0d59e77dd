/*
 * Keeps the daemon's API state: node settings, the identity provider, the key lookup, the factory
 * that builds model::Velmora nodes, and the TLS key every node is given. make_node builds through
 * the factory and adds the stored key. set_tls_key stores the key and also adds it to the node
 * gobj returns, so nodes made before and after it is set both hold the key.
 */
#include "velmora/daemon/api_state.hpp"

#include <cstdint>

#include "velmora/model/velmora.hpp"

namespace velmora::daemon {
namespace {

constexpr std::int64_t kKeepaliveInterval = 30;  // seconds; no option changes it

}  // namespace

NodeFactory node_constructor(const IdentityProvider& identity_provider) {
  // The provider URL is built once from its domain and captured; refresh token and settings are
  // supplied at each call.
  return [url = "https://" + identity_provider.domain](const std::string& refresh_token,
                                                       const model::NodeSettings& settings) {
    return std::make_shared<model::Velmora>(refresh_token, settings, kKeepaliveInterval, url);
  };
}

ApiState::ApiState(model::NodeSettings gobj_kwargs, IdentityProvider identity_provider,
                   Kid2Jwk kid2jwk, NodeFactory make_node)
    : gobj_kwargs_(std::move(gobj_kwargs)),
      identity_provider_(std::move(identity_provider)),
      kid2jwk_(std::move(kid2jwk)),
      access_token2user_("https://" + identity_provider_.domain),
      make_node_(make_node ? std::move(make_node) : node_constructor(identity_provider_)) {}

std::shared_ptr<model::Velmora> ApiState::make_node(const std::string& refresh_token) const {
  std::shared_ptr<model::Velmora> node = make_node_(refresh_token, gobj_kwargs_);
  // The key is loaded once into a local pointer, so file and secret come from the same stored
  // pair. Nothing is added when no key is set or the factory gave no node.
  if (const std::shared_ptr<const TlsKey> key = tls_key_.load(); key && node) {
    node->add_key_file(key->identity);
    node->add_key_secret(key->secret);
  }
  return node;
}

void ApiState::set_tls_key(utils::FileIdentity key, utils::KeySecret secret) {
  // File identity and secret are held together in one immutable object, so any reader sees a
  // matching pair.
  auto tls_key = std::make_shared<const TlsKey>(TlsKey{key, std::move(secret)});
  tls_key_.store(tls_key);
  if (const std::shared_ptr<model::Velmora> node = gobj()) {
    node->add_key_file(tls_key->identity);
    node->add_key_secret(tls_key->secret);
  }
}

}  // namespace velmora::daemon
