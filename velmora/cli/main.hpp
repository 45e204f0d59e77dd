#pragma once
// The command-line client of a node, `velmora`: a client of the node's local API and of the
// identity provider, and of nothing else.

namespace velmora::cli {

// Runs the command line: exit status 0 on success, 1 when the node or the identity provider
// refused or a request failed (the message on standard error), 2 for a command line it does not
// take (the reason and the way to the usage on standard error).
int main(int argc, char** argv);

}  // namespace velmora::cli
