// What the channel table tells other parts of the platform layer. Internal.
#pragma once

#include <cstdint>
#include <string>

#include "io/channels.h"

namespace qp {

/// True when an open channel holds the host file with this device and inode.
bool FileIsOpenOnChannel(std::uint64_t device, std::uint64_t inode);

/// Opens channel `number` on `hostPath`, a file of the run's own that no name
/// rule names, never through a link and without blocking: Output creates it,
/// exclusively, with `permissions` when they are not negative; Append opens
/// it again. Fails as OpenChannel does, naming `name`, the name as written.
void OpenOwnChannel(int number, std::string_view name, const std::string& hostPath,
                    ChannelMode mode, int permissions);

}  // namespace qp
