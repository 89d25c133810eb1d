// Files with holes are read by their data: a hole reads as the NULs it
// holds would, at the cost of its data alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "io/channels/channels.h"
#include "support/fault_host.h"
#include "support/temp_dir.h"

namespace qp {
namespace {

// One piece of a file: bytes, or a hole of `Hole` bytes.
struct Piece {
  std::string Bytes;
  std::uint64_t Hole = 0;
};

// Writes `pieces` to `name`: each hole left unwritten when `sparse`, else
// written out as NULs. False when the file system cannot hold the size.
bool WritePieces(const char* name, const std::vector<Piece>& pieces, bool sparse) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::uint64_t at = 0;
  bool ok = true;
  for (const Piece& piece : pieces) {
    if (piece.Hole > 0) {
      if (!sparse) {
        const std::string zeros(piece.Hole, '\0');
        ok = ok && pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(at)) ==
                       static_cast<ssize_t>(zeros.size());
      }
      at += piece.Hole;
    } else {
      ok = ok && pwrite(fd, piece.Bytes.data(), piece.Bytes.size(), static_cast<off_t>(at)) ==
                     static_cast<ssize_t>(piece.Bytes.size());
      at += piece.Bytes.size();
    }
  }
  ok = ok && ftruncate(fd, static_cast<off_t>(at)) == 0;
  close(fd);
  return ok;
}

bool HasHoles(const char* name) {
  struct stat st {};
  return stat(name, &st) == 0 &&
         static_cast<std::uint64_t>(st.st_blocks) * 512 < static_cast<std::uint64_t>(st.st_size);
}

FileIdentity ListedAs(const char* name) {
  struct stat st {};
  EXPECT_EQ(0, stat(name, &st));
  FileIdentity identity;
  identity.Device = st.st_dev;
  identity.Inode = st.st_ino;
  identity.Size = static_cast<std::uint64_t>(st.st_size);
  identity.ChangeTimeNs = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
  return identity;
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
    looked += block;
    return true;
  });
  std::erase(looked, '\0');
  said += "D[" + looked + "]";
  while (!ChannelAtEnd(1)) said += "L[" + ReadLine(1) + "]";
  CloseChannels({1});
  return said;
}

TEST(SparseInput, AHoleReadsAsTheNulsItHolds) {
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
      test::ScopedTempDir dir;
      ASSERT_TRUE(WritePieces("DENSE.TXT", c.Pieces, false)) << c.Label;
      ASSERT_TRUE(WritePieces("SPARSE.TXT", c.Pieces, true)) << c.Label;
      if (!HasHoles("SPARSE.TXT")) GTEST_SKIP() << "the file system here makes no holes";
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
