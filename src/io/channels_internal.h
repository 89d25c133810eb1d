// What the channel table tells other parts of the platform layer. Internal.
#pragma once

#include <cstdint>
#include <string>

#include "io/channels.h"
#include "io/descriptors.h"

namespace qp {

/// True when an open channel holds the host file with this device and inode.
bool FileIsOpenOnChannel(std::uint64_t device, std::uint64_t inode);

/// Makes `opened`, a file of the run's own that it has just opened or made
/// in `mode`, channel `number`'s file, named `name` in failure reports; the
/// descriptor is the channel's from then on, or given up on a failure.
void OpenChannelOnFile(int number, std::string_view name, const OpenedFile& opened,
                       ChannelMode mode);

}  // namespace qp
