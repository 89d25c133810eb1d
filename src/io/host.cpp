#include "io/host.h"

#include "io/host_posix.h"

namespace qp {
namespace {

Host* g_host = nullptr;

}  // namespace

Host& CurrentHost() { return g_host != nullptr ? *g_host : RealHost(); }

void SetHost(Host* host) { g_host = host; }

}  // namespace qp
