// What the channel table tells other parts of the platform layer. Internal.
#pragma once

#include <cstdint>

namespace qp {

/// True when an open channel holds the host file with this device and inode.
bool FileIsOpenOnChannel(std::uint64_t device, std::uint64_t inode);

}  // namespace qp
