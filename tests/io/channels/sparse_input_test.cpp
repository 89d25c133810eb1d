// Files with holes are read by their data: a hole reads as the NULs it
// holds would, at the cost of its data alone.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "io/channels/channels.h"
#include "io/host/host.h"
#include "support/fault_host.h"
#include "support/memory_host.h"
#include "support/temp_dir.h"

namespace qp {
namespace {

// One piece of a file: bytes, or a hole of `Hole` bytes.
struct Piece {
  std::string Bytes;
  std::uint64_t Hole = 0;
};

// Writes `pieces` to `name` through the host in use: each hole left
// unwritten (passed by a seek) when `sparse`, else written out as NULs.
// False when the file system cannot hold the size.
bool WritePieces(const char* name, const std::vector<Piece>& pieces, bool sparse) {
  Host& host = CurrentHost();
  const int fd = host.OpenAt(kAtWorkingDirectory, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::uint64_t at = 0;
  bool ok = true;
  auto write = [&](const std::string& bytes) {
    ok = ok && host.Seek(fd, static_cast<long>(at), SEEK_SET) == static_cast<long>(at) &&
         host.Write(fd, bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
    at += bytes.size();
  };
  for (const Piece& piece : pieces) {
    if (piece.Hole == 0) {
      write(piece.Bytes);
    } else if (sparse) {
      at += piece.Hole;
    } else {
      write(std::string(piece.Hole, '\0'));
    }
  }
  ok = ok && host.Truncate(fd, static_cast<long>(at)) == 0;
  host.Close(fd);
  return ok;
}

HostFileInfo InfoOf(const char* name) {
  HostFileInfo info;
  EXPECT_EQ(0, CurrentHost().StatAt(kAtWorkingDirectory, name, info, false)) << name;
  return info;
}

bool HasHoles(const char* name) {
  const HostFileInfo info = InfoOf(name);
  return info.AllocatedBytes < info.Size;
}

FileIdentity ListedAs(const char* name) {
  const HostFileInfo info = InfoOf(name);
  return FileIdentity{info.Device, info.Inode, info.Size, info.ChangeTimeNs};
}

// How a file is opened: as a named file, or as one a listing saw (read no
// further than its size then, and read whole when it is small).
enum class Opening { Named, Listed };

void Open(const char* name, Opening opening) {
  if (opening == Opening::Named) {
    OpenChannel(1, name, ChannelMode::Input);
  } else {
    OpenListedChannel(1, name, ListedAs(name));
  }
}

// What every reader makes of `name`: its fields, its lines and its data as
// a look shows them, with the NULs left out (a hole is shown as one).
std::string Transcript(const char* name, Opening opening) {
  std::string said;
  Open(name, opening);
  while (!ChannelAtEnd(1)) said += "F[" + ReadField(1) + "]";
  CloseChannels({1});
  Open(name, opening);
  std::string looked;
  LookAtData(1, [&](std::string_view block) {
    // Without its NULs, a run of them at a time: megabytes of them in all.
    const char* at = block.data();
    const char* const end = at + block.size();
    while (at < end) {
      const void* nul = std::memchr(at, '\0', static_cast<std::size_t>(end - at));
      const char* data_end = nul != nullptr ? static_cast<const char*>(nul) : end;
      looked.append(at, data_end);
      for (at = data_end; at < end && *at == '\0'; ++at) {
      }
    }
    return true;
  });
  said += "D[" + looked + "]";
  while (!ChannelAtEnd(1)) said += "L[" + ReadLine(1) + "]";
  CloseChannels({1});
  return said;
}

// In memory, where every file system's holes are alike: a hole starts and
// ends at any byte, not at a block.
TEST(SparseInput, AHoleReadsAsTheNulsItHolds) {
  test::MemoryHost host;
  test::ScopedHost installed(host);
  struct Case {
    const char* Label;
    std::vector<Piece> Pieces;
  };
  for (const std::uint64_t hole : {std::uint64_t{256} << 10, std::uint64_t{4} << 20}) {
    const Case cases[] = {
        {"between lines", {{"Title, more\r\nfirst\r\n"}, {"", hole}, {"last\r\n"}}},
        {"inside a field and a line", {{"Tit"}, {"", hole}, {"le,x\r\nbody"}, {"", hole}}},
        {"at the start", {{"", hole}, {"Title\r\nbody\r\n"}}},
        {"at the end", {{"Title\r\nbody\r\n"}, {"", hole}}},
        {"two in a row", {{"a\r\n"}, {"", hole}, {"b"}, {"", hole}, {"c\r\n"}}},
        // A NUL between a kept LF and a CR makes the CR end the line; here
        // the hole begins where a read of the data ends.
        {"between a kept LF and a CR",
         {{std::string(16381, 'a') + "\rx\n"}, {"", hole}, {"\rtwo\r\n"}}},
        {"a quoted field across it", {{"\"quo"}, {"", hole}, {"ted\",next\r\n"}}},
        {"a Ctrl-Z behind it", {{"Title\r\n"}, {"", hole}, {"seen\x1Anot seen\r\n"}}},
        {"nothing but a hole", {{"", hole}}},
    };
    for (const Case& c : cases) {
      ASSERT_TRUE(WritePieces("DENSE.TXT", c.Pieces, false)) << c.Label;
      ASSERT_TRUE(WritePieces("SPARSE.TXT", c.Pieces, true)) << c.Label;
      EXPECT_TRUE(HasHoles("SPARSE.TXT")) << c.Label;
      EXPECT_FALSE(HasHoles("DENSE.TXT")) << c.Label;
      for (const Opening opening : {Opening::Named, Opening::Listed}) {
        const std::string context = std::string(c.Label) +
                                    (opening == Opening::Named ? ", named" : ", listed") +
                                    ", hole of " + std::to_string(hole);
        EXPECT_EQ(Transcript("DENSE.TXT", opening), Transcript("SPARSE.TXT", opening)) << context;
      }
    }
  }
}

TEST(SparseInput, AHugeHoleCostsNoReadOfIt) {
  test::ScopedTempDir dir;
  // 16 TiB where the file system takes it, else the largest it takes.
  bool made = false;
  for (const std::uint64_t tib : {16, 15, 8, 1}) {
    made = WritePieces(
        "HUGE.TXT",
        {{"Title, more\r\nfirst\r\n"}, {"", (tib << 40) - 4096 - 64}, {"last line\r\n"}}, true);
    if (made) break;
  }
  if (!made || !HasHoles("HUGE.TXT")) GTEST_SKIP() << "the file system here takes no huge hole";
  test::FaultHost host;
  test::ScopedHost scoped(host);
  // A reading of the hole fails fast instead of running for hours.
  host.AddFault(test::HostFault{test::HostCall::Read, EIO, "", 1000, 0});
  long reads = 0;
  host.SetBeforeCall([&](test::HostCall call, const std::string&) {
    if (call == test::HostCall::Read) ++reads;
  });
  for (const Opening opening : {Opening::Named, Opening::Listed}) {
    reads = 0;
    EXPECT_EQ(
        "F[Title]F[more]F[first]F[last line]D[Title, more\r\nfirst\r\nlast line\r\n]"
        "L[Title, more]L[first]L[last line]",
        Transcript("HUGE.TXT", opening));
    // Two readings of a few blocks each, not billions.
    EXPECT_LT(reads, 20) << (opening == Opening::Named ? "named" : "listed");
  }
}

}  // namespace
}  // namespace qp
