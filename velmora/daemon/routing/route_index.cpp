/*
 * Looks routes up in ROUTES by path or by handler name, and tells which methods a route answers.
 */
#include "velmora/daemon/routing/route_index.hpp"

#include <stdexcept>
#include <string>
#include <unordered_map>

namespace velmora::daemon {

const Route* find_route(std::string_view path) noexcept {
  // Built once, on the first call, as a function-local static that is safe to start from many
  // threads; its keys view the paths inside ROUTES, which live for the whole program.
  static const std::unordered_map<std::string_view, const Route*> by_path = [] {
    std::unordered_map<std::string_view, const Route*> index;
    for (const Route& route : ROUTES) index.emplace(route.path, &route);
    return index;
  }();
  const auto found = by_path.find(path);
  return found == by_path.end() ? nullptr : found->second;
}

const Route& route_named(std::string_view handler) {
  for (const Route& route : ROUTES)
    if (route.handler == handler) return route;
  throw std::logic_error("no route has the handler " + std::string(handler));
}

bool serves_method(const Route& route, std::string_view method) noexcept {
  // OPTIONS is false for every route: the dispatcher answers it before asking.
  if (route.method == Method::kPost) return method == "POST";
  return method == "GET" || method == "HEAD";
}

std::string_view allowed_methods(const Route& route) noexcept {
  return route.method == Method::kGet ? "GET, HEAD, OPTIONS" : "OPTIONS, POST";
}

}  // namespace velmora::daemon
