// The pixel store: block layout, frames and the ring, swap slots, the swap file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <tw_testing/corpus.h>

#include "store/MlwImageData.h"
#include "store/MlwMemoryManager.h"

namespace {

MlwMemoryManager& Mm() { return MlwMemoryManager::Get(); }

// A store of single-row blocks: rows of 40000 bytes (8-bit, width 40000), one per frame.
std::unique_ptr<MlwImageData> OneRowBlocks(int rows) {
  return std::make_unique<MlwImageData>(40000, rows, 8, 0);
}

void FillRow(MlwImageData& d, int row, unsigned char seed) {
  unsigned char* p = d.AccessRow(row, true);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < d.m_rowBytes; ++i) p[i] = static_cast<unsigned char>(seed + i * 7);
}

bool RowIs(MlwImageData& d, int row, unsigned char seed) {
  unsigned char* p = d.AccessRow(row, false);
  if (!p) return false;
  for (int i = 0; i < d.m_rowBytes; ++i)
    if (p[i] != static_cast<unsigned char>(seed + i * 7)) return false;
  return true;
}

// Size of the swap file, found among the process's open files.
long long SwapFileSize() {
  for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(e.path(), ec).string();
    struct stat st;
    if (target.find("/Mlw") != std::string::npos && stat(e.path().c_str(), &st) == 0) return st.st_size;
  }
  return -1;
}

bool RowIsZero(MlwImageData& d, int row) {
  unsigned char* p = d.AccessRow(row, false);
  if (!p) return false;
  for (int i = 0; i < d.m_rowBytes; ++i)
    if (p[i]) return false;
  return true;
}

}  // namespace

TEST(imagelib_store, LayoutFollowsFromSize) {
  struct Case {
    int width, height, depth;
    int rowBytes, rowsPerBlock, blockCount, rowsInLast;
  } cases[] = {
      {1000, 100, 24, 3000, 21, 5, 16}, {1, 1, 1, 4, 16382, 1, 1},
      {1, 0, 1, 4, 16382, 1, 0},       // height 0: one empty block
      {11000, 0, 24, 33000, 1, 0, 1},  // height 0, one row per block: no block
      {9, 3, 4, 8, 8191, 1, 3},         {5, 2, 2, 4, 16382, 1, 2},
      {21842, 3, 24, 65528, 1, 3, 1},  // the widest row that fits a frame
      {100, 1000, 8, 100, 655, 2, 345},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.depth);
    MlwImageData d(c.width, c.height, c.depth, 0);
    EXPECT_EQ(d.m_rowBytes, c.rowBytes);
    EXPECT_EQ(d.m_rowsPerBlock, c.rowsPerBlock);
    EXPECT_EQ(d.m_blockCount, c.blockCount);
    EXPECT_EQ(d.m_rowsInLastBlock, c.rowsInLast);
    EXPECT_EQ(d.m_refCount, 0);
    EXPECT_EQ(d.m_firstLoadedRow, 0);
    EXPECT_EQ(d.m_loadedRowCount, 0);
    EXPECT_EQ(d.m_complete, 0u);
    // The row table is the blocks' handles end to end.
    for (int r = 0; r < c.height; ++r) {
      EXPECT_EQ(d.m_rows[r]->block, d.m_blocks[r / c.rowsPerBlock]);
      EXPECT_EQ(d.m_rows[r], &d.m_blocks[r / c.rowsPerBlock]->m_rows[r % c.rowsPerBlock]);
    }
  }
  EXPECT_EQ(Mm().FramesInPool(), 0) << "building a store makes nothing resident";
}

TEST(imagelib_store, CanHoldRefusesWhatNoFrameHolds) {
  struct Case {
    long long width, height, depth, palette;
    bool ok;
  } cases[] = {
      {1, 1, 1, 2, true},
      {0, 1, 8, 0, false},
      {-5, 1, 8, 0, false},
      {1, 0, 8, 0, false},
      {1, -1, 8, 0, false},
      {10, 10, 16, 0, false},
      {10, 10, 32, 0, false},
      {10, 10, 0, 0, false},
      {10, 10, 3, 0, false},
      {21842, 1, 24, 0, true},
      {21843, 1, 24, 0, false},
      {3000000, 2000000, 24, 0, false},
      {524224, 1, 1, 2, true},
      {524225, 1, 1, 2, false},
      {2147483647, 1, 24, 0, false},
      {1, 1 << 20, 8, 0, true},
      {1, (1 << 20) + 1, 8, 0, false},
      {1, 1, 8, 257, false},
      {1, 1, 8, -1, false},
      // 1.5 GB of pixels: bounded by what the swap file can hold, not by a fixed size.
      {16382, 30000, 24, 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MlwImageData::CanHold(c.width, c.height, c.depth, c.palette), c.ok)
        << c.width << "x" << c.height << "x" << c.depth << " palette " << c.palette;
}

TEST(imagelib_store, ResidentRowsLieBottomUpInTheFrame) {
  MlwImageData d(1000, 30, 24, 0);  // 21 rows per block
  MlwImageDataBlock* b = d.m_blocks[0];
  ASSERT_TRUE(b->MakeResident());
  ASSERT_EQ(b->m_resident, 1u);
  for (unsigned j = 0; j < b->m_rowCount; ++j)
    EXPECT_EQ(b->m_rows[j].address, b->m_frame + (b->m_rowCount - 1 - j) * 3000);
  MlwImageDataBlock* last = d.m_blocks[1];
  ASSERT_TRUE(last->MakeResident());
  EXPECT_EQ(last->m_rowCount, 9u);
  EXPECT_EQ(d.m_rows[29]->address, last->m_frame);
  EXPECT_EQ(d.m_rows[21]->address, last->m_frame + 8 * 3000);
  EXPECT_EQ(last->m_dirty, 0u) << "making resident leaves the dirty flag";
}

TEST(imagelib_store, RingHandsOutFramesInOrderAndSwapsDirtyBlocks) {
  auto d = OneRowBlocks(20);
  for (int i = 0; i < 16; ++i) {
    FillRow(*d, i, static_cast<unsigned char>(i));
    EXPECT_EQ(d->m_blocks[i]->m_frameIndex, i);
  }
  EXPECT_EQ(Mm().FramesInPool(), 16);
  EXPECT_EQ(Mm().RingPosition(), 0);
  // The 17th block takes frame 0 from the first, which is written to slot 0.
  ASSERT_TRUE(d->m_blocks[16]->MakeResident());
  EXPECT_EQ(d->m_blocks[16]->m_frameIndex, 0);
  EXPECT_EQ(d->m_blocks[0]->m_resident, 0u);
  EXPECT_EQ(d->m_blocks[0]->m_swapSlot, 0);
  EXPECT_EQ(d->m_blocks[0]->m_dirty, 0u);
  EXPECT_EQ(Mm().Holder(0), d->m_blocks[16]);
  EXPECT_EQ(Mm().FramesInPool(), 16) << "no frame beyond the maximum";
  // A block that has never held rows sees zeros in a reused frame, not the old holder's.
  EXPECT_TRUE(RowIsZero(*d, 16));
  // The next dirty block written gets slot 1.
  ASSERT_TRUE(d->m_blocks[17]->MakeResident());
  EXPECT_EQ(d->m_blocks[1]->m_swapSlot, 1);
  // Rows come back byte for byte.
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(RowIs(*d, i, static_cast<unsigned char>(i))) << i;
  EXPECT_EQ(Mm().SwapErrors(), 0u);
}

TEST(imagelib_store, CleanBlocksAreNotWrittenAndResidentBlocksAreNotMoved) {
  auto d = OneRowBlocks(18);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(d->m_blocks[i]->MakeResident());
  int ring = Mm().RingPosition();
  ASSERT_TRUE(d->m_blocks[3]->MakeResident());
  EXPECT_EQ(Mm().RingPosition(), ring) << "a resident block keeps its frame and the ring";
  EXPECT_EQ(d->m_blocks[3]->m_frameIndex, 3);
  ASSERT_TRUE(d->m_blocks[16]->MakeResident());
  EXPECT_EQ(d->m_blocks[0]->m_swapSlot, -1) << "a clean block is dropped, not written";
  EXPECT_EQ(Mm().SwapSlotsUsed(), 0);
}

TEST(imagelib_store, FreedSlotIsHandedOutFirst) {
  auto a = OneRowBlocks(3);
  auto filler = OneRowBlocks(16);
  for (int i = 0; i < 3; ++i) FillRow(*a, i, 10);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(filler->m_blocks[i]->MakeResident());
  ASSERT_EQ(a->m_blocks[0]->m_swapSlot, 0);
  ASSERT_EQ(a->m_blocks[1]->m_swapSlot, 1);
  ASSERT_EQ(a->m_blocks[2]->m_swapSlot, 2);
  a.reset();  // frees slots 0..2
  auto b = OneRowBlocks(1);
  FillRow(*b, 0, 99);
  for (int i = 0; i < 16; ++i) FillRow(*filler, i, 1);
  EXPECT_EQ(b->m_blocks[0]->m_swapSlot, 0);
  EXPECT_EQ(Mm().SwapSlotsUsed(), 3);
  EXPECT_TRUE(RowIs(*b, 0, 99));
}

// A frame that a destroyed block left is the next one handed out, before the pool grows
// and wherever the ring stands, without a write; the block made resident there keeps it
// while the ring passes, as long as any block does.
TEST(imagelib_store, DestroyingAResidentBlockFreesItsFrameWithoutAWrite) {
  auto a = OneRowBlocks(1);
  FillRow(*a, 0, 5);
  EXPECT_EQ(Mm().Holder(0), a->m_blocks[0]);
  a.reset();
  EXPECT_EQ(Mm().Holder(0), nullptr);
  EXPECT_EQ(Mm().FramesInPool(), 1) << "the frame stays in the pool";
  auto b = OneRowBlocks(1);
  ASSERT_TRUE(b->m_blocks[0]->MakeResident());
  EXPECT_EQ(b->m_blocks[0]->m_frameIndex, 0);
  EXPECT_EQ(Mm().FramesInPool(), 1) << "no new frame while one is free";
  EXPECT_EQ(Mm().SwapSlotsUsed(), 0);
  EXPECT_TRUE(RowIsZero(*b, 0)) << "another store's pixels must not show";

  // A full pool: a frame freed just ahead of the ring goes to the next block, and the ring
  // does not take it from that block when it comes there next.
  auto filler = OneRowBlocks(16);
  for (int i = 0; i < 15; ++i) FillRow(*filler, i, 1);
  ASSERT_EQ(Mm().FramesInPool(), 16);
  ASSERT_EQ(Mm().RingPosition(), 0);
  auto c = OneRowBlocks(1);
  b.reset();  // frees frame 0, the ring's
  FillRow(*c, 0, 9);
  EXPECT_EQ(c->m_blocks[0]->m_frameIndex, 0);
  FillRow(*filler, 15, 1);  // the ring passes frame 0
  EXPECT_EQ(c->m_blocks[0]->m_resident, 1u) << "a block keeps the frame it was just given";
  EXPECT_TRUE(RowIs(*c, 0, 9));
  EXPECT_EQ(Mm().SwapErrors(), 0u);
}

// A store larger than the pool, filled and then read twice from top to bottom: each block
// is written to the swap file at most once and read back at most once per pass.
TEST(imagelib_store, EachBlockIsWrittenOnceAndReadOncePerPass) {
  MlwMemoryManager::Restart();
  const uint64_t block = 40000;
  auto d = OneRowBlocks(40);
  for (int i = 0; i < 40; ++i) FillRow(*d, i, static_cast<unsigned char>(i));
  uint64_t read = Mm().SwapBytesRead(), written = Mm().SwapBytesWritten();
  EXPECT_EQ(written, 24 * block) << "the blocks that lost their frames, once";
  EXPECT_EQ(read, 0u);
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(RowIs(*d, i, static_cast<unsigned char>(i))) << i;
    EXPECT_LE(Mm().SwapBytesRead() - read, 40 * block) << "pass " << pass;
    read = Mm().SwapBytesRead();
  }
  EXPECT_LE(Mm().SwapBytesWritten(), 40 * block) << "no block written twice";
  EXPECT_EQ(Mm().SwapErrors(), 0u);
}

// A writer that overwrites rows top-down does not read back from the swap file the blocks
// it overwrites; rows of a block it has not reached yet keep their old bytes, whether they
// are looked at before (read back then) or the block loses its frame first (only the rows
// written go to the swap file).
TEST(imagelib_store, OverwritingTopDownReadsBackOnlyWhatIsLookedAt) {
  MlwMemoryManager::Restart();
  MlwImageData d(20000, 48, 8, 0);  // 3 rows per block, 16 blocks, as many as the pool
  auto other = OneRowBlocks(16);
  auto fill = [&](int row, unsigned char seed) {
    unsigned char* p = d.OverwriteRow(row);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < d.m_rowBytes; ++i) p[i] = static_cast<unsigned char>(seed + i * 7);
  };
  for (int r = 0; r < 48; ++r) fill(r, static_cast<unsigned char>(r));
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(other->m_blocks[i]->MakeResident());  // all written out
  const uint64_t read0 = Mm().SwapBytesRead();
  // A second pass over the whole picture reads nothing back.
  for (int r = 0; r < 48; ++r) fill(r, static_cast<unsigned char>(100 + r));
  EXPECT_EQ(Mm().SwapBytesRead(), read0);
  for (int r = 0; r < 48; ++r) EXPECT_TRUE(RowIs(d, r, static_cast<unsigned char>(100 + r))) << r;

  // A pass that stops after row 0 of block 0 and row 3 of block 1: the other rows of those
  // blocks are the first pass's, looked at while resident (block 0) and after the block was
  // written out (block 1).
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(other->m_blocks[i]->MakeResident());
  fill(0, 7);
  EXPECT_TRUE(RowIs(d, 1, 101));
  EXPECT_TRUE(RowIs(d, 2, 102));
  fill(3, 9);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(other->m_blocks[i]->MakeResident());
  EXPECT_TRUE(RowIs(d, 3, 9));
  EXPECT_TRUE(RowIs(d, 4, 104));
  EXPECT_TRUE(RowIs(d, 5, 105));
  EXPECT_TRUE(RowIs(d, 0, 7));
  EXPECT_EQ(Mm().SwapErrors(), 0u);
  EXPECT_EQ(d.m_rowsLost, 0u);
}

TEST(imagelib_store, MaxMemoryUnits) {
  struct Case {
    int n, frames;
  } cases[] = {{0, 6},     {383, 6},   {-5, 6},
               {384, 6},   {448, 7},   {1024, 16},
               {1087, 16}, {1088, 17}, {-2147483647 - 1, 6},
               {2048, 32}};
  for (const Case& c : cases) {
    Mm().SetMaxMemory(c.n);
    EXPECT_EQ(Mm().MaxFrames(), c.frames) << c.n;
    EXPECT_EQ(Mm().GetMaxMemory(), c.frames / 16) << c.n;
  }
}

TEST(imagelib_store, SwapRoundTripUnderSmallLimit) {
  Mm().SetMaxMemory(0);
  ASSERT_EQ(Mm().MaxFrames(), 6);
  MlwImageData d(4000, 400, 8, 0);  // 16 rows per block, 25 blocks
  ASSERT_EQ(d.m_blockCount, 25);
  for (int r = 0; r < 400; ++r) FillRow(d, r, static_cast<unsigned char>(r * 3));
  EXPECT_LE(Mm().FramesInPool(), 6);
  for (int r = 399; r >= 0; --r) EXPECT_TRUE(RowIs(d, r, static_cast<unsigned char>(r * 3))) << r;
  for (int r = 0; r < 400; r += 37) EXPECT_TRUE(RowIs(d, r, static_cast<unsigned char>(r * 3))) << r;
  EXPECT_EQ(Mm().SwapErrors(), 0u);
  EXPECT_LE(Mm().FramesInPool(), 6);
  // Six blocks can be held at once.
  unsigned char* held[6];
  for (int b = 0; b < 6; ++b) held[b] = d.AccessRow(b * 16, false);
  for (int b = 0; b < 6; ++b) EXPECT_EQ(held[b][0], static_cast<unsigned char>(b * 16 * 3)) << b;
}

TEST(imagelib_store, LoweringTheLimitWritesBackAndKeepsExactlyTheNewMaximum) {
  auto d = OneRowBlocks(16);
  for (int i = 0; i < 16; ++i) FillRow(*d, i, static_cast<unsigned char>(i + 40));
  // Ring position 0, pool 16; cut to 7 frames.
  Mm().SetMaxMemory(7 * 64);
  EXPECT_EQ(Mm().FramesInPool(), 7);
  EXPECT_EQ(Mm().MaxFrames(), 7);
  EXPECT_LT(Mm().RingPosition(), 7);
  for (int i = 7; i < 16; ++i) {
    EXPECT_EQ(d->m_blocks[i]->m_resident, 0u) << i;
    EXPECT_GE(d->m_blocks[i]->m_swapSlot, 0) << i;
  }
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(RowIs(*d, i, static_cast<unsigned char>(i + 40))) << i;
  EXPECT_LE(Mm().FramesInPool(), 7);
}

TEST(imagelib_store, LoweringWithTheRingInTheMiddle) {
  auto d = OneRowBlocks(16 + 11);
  for (int i = 0; i < 16 + 11; ++i) ASSERT_TRUE(d->m_blocks[i]->MakeResident());
  ASSERT_EQ(Mm().RingPosition(), 11);
  Mm().SetMaxMemory(6 * 64);
  EXPECT_EQ(Mm().FramesInPool(), 6);
  EXPECT_EQ(Mm().RingPosition(), 5);  // 11 reduced by 6
}

// The ring may stand at the end of a pool that is not full yet; a new maximum equal to the
// pool leaves no room for another frame, so the ring starts again at frame 0.
TEST(imagelib_store, ANewMaximumEqualToThePoolWrapsTheRingAtThePoolEnd) {
  struct Case {
    int resident;  // blocks made resident before the new maximum (ring = pool = this)
    int frames;    // the new maximum
  } cases[] = {{6, 6}, {10, 10}, {7, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.resident << " resident, maximum " << c.frames);
    MlwMemoryManager::Restart();
    auto d = OneRowBlocks(c.resident + 3);
    for (int i = 0; i < c.resident; ++i) FillRow(*d, i, static_cast<unsigned char>(i + 1));
    ASSERT_EQ(Mm().FramesInPool(), c.resident);
    ASSERT_EQ(Mm().RingPosition(), c.resident);
    Mm().SetMaxMemory(c.frames * 64);
    EXPECT_EQ(Mm().MaxFrames(), c.frames);
    EXPECT_LT(Mm().RingPosition(), c.frames);
    for (int i = c.resident; i < c.resident + 3; ++i) ASSERT_TRUE(d->m_blocks[i]->MakeResident());
    EXPECT_EQ(Mm().FramesInPool(), c.frames) << "no frame beyond the maximum";
    EXPECT_EQ(d->m_blocks[c.resident]->m_frameIndex, 0);
    EXPECT_EQ(d->m_blocks[0]->m_resident, 0u);
    // The evicted rows come back from the swap file.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(RowIs(*d, i, static_cast<unsigned char>(i + 1))) << i;
  }
  MlwMemoryManager::Restart();
}

TEST(imagelib_store, RaisingTheLimitReusesFramesUntilTheRingReachesThePoolEnd) {
  Mm().SetMaxMemory(0);  // 6 frames
  auto d = OneRowBlocks(20);
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(d->m_blocks[i]->MakeResident());
  ASSERT_EQ(Mm().FramesInPool(), 6);
  ASSERT_EQ(Mm().RingPosition(), 3);
  Mm().SetMaxMemory(8 * 64);
  EXPECT_EQ(Mm().FramesInPool(), 6) << "raising allocates nothing at once";
  ASSERT_TRUE(d->m_blocks[9]->MakeResident());
  EXPECT_EQ(d->m_blocks[9]->m_frameIndex, 3);
  ASSERT_TRUE(d->m_blocks[10]->MakeResident());
  ASSERT_TRUE(d->m_blocks[11]->MakeResident());
  EXPECT_EQ(Mm().FramesInPool(), 6);
  ASSERT_TRUE(d->m_blocks[12]->MakeResident());
  EXPECT_EQ(Mm().FramesInPool(), 7);
  EXPECT_EQ(d->m_blocks[12]->m_frameIndex, 6);
  ASSERT_TRUE(d->m_blocks[13]->MakeResident());
  EXPECT_EQ(Mm().FramesInPool(), 8);
  EXPECT_EQ(Mm().RingPosition(), 0);
}

// Pools of more frames than one arena holds, cut down into the middle of an arena and grown
// again: frames are distinct and never overlap, rows written survive the cut through the swap
// file, and frames taken anew (where freed frames were) read as zeros.
TEST(imagelib_store, PoolsAcrossArenasShrinkAndGrowWithCleanFrames) {
  struct Case {
    int frames, cutTo;
  } cases[] = {{70, 6}, {70, 40}, {64, 32}, {33, 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames cut to " << c.cutTo);
    MlwMemoryManager::Restart();
    Mm().SetMaxMemory(c.frames * 64);
    ASSERT_EQ(Mm().MaxFrames(), c.frames);
    auto d = OneRowBlocks(c.frames);
    for (int i = 0; i < c.frames; ++i) FillRow(*d, i, static_cast<unsigned char>(i + 1));
    ASSERT_EQ(Mm().FramesInPool(), c.frames);
    std::vector<const unsigned char*> frames;
    for (int i = 0; i < c.frames; ++i) frames.push_back(Mm().Frame(i));
    std::sort(frames.begin(), frames.end());
    for (size_t i = 1; i < frames.size(); ++i)
      EXPECT_GE(frames[i] - frames[i - 1], static_cast<long>(MlwMemoryManager::kFrameBytes))
          << "frames overlap";
    for (int i = 0; i < c.frames; ++i) EXPECT_TRUE(RowIs(*d, i, static_cast<unsigned char>(i + 1))) << i;
    Mm().SetMaxMemory(c.cutTo * 64);
    ASSERT_EQ(Mm().FramesInPool(), c.cutTo);
    Mm().SetMaxMemory(c.frames * 64);
    // Fresh blocks fill the pool to its maximum again; the new frames show nothing old.
    auto fresh = OneRowBlocks(c.frames);
    for (int i = 0; i < c.frames; ++i) EXPECT_TRUE(RowIsZero(*fresh, i)) << i;
    EXPECT_EQ(Mm().FramesInPool(), c.frames);
    for (int i = 0; i < c.frames; ++i) EXPECT_TRUE(RowIs(*d, i, static_cast<unsigned char>(i + 1))) << i;
    EXPECT_EQ(Mm().SwapErrors(), 0u);
  }
  MlwMemoryManager::Restart();
}

TEST(imagelib_store, ReferenceCountDeletesWithTheLastHolder) {
  MlwImageData* d = new MlwImageData(10, 10, 8, 4);
  MlwImageData* holder1 = d;
  MlwImageData* holder2 = d;
  d->AddRef();
  d->AddRef();
  FillRow(*d, 3, 1);
  MlwImageData::Release(holder1);
  EXPECT_EQ(holder1, nullptr);
  EXPECT_EQ(holder2->m_refCount, 1);
  EXPECT_TRUE(RowIs(*holder2, 3, 1));
  MlwImageData::Release(holder2);
  EXPECT_EQ(Mm().Holder(0), nullptr) << "the deleted store's block left its frame";
}

// The swap file is private to the process: owner-only, and without a name in the
// temporary folder that another process could open or replace.
TEST(imagelib_store, SwapFileIsOwnerOnlyAndUnlinked) {
  ASSERT_TRUE(Mm().HasSwapFile());
  EXPECT_TRUE(Mm().SwapPath().empty());
  bool found = false;
  for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(e.path(), ec).string();
    if (target.find("/Mlw") == std::string::npos) continue;
    found = true;
    EXPECT_NE(target.find("(deleted)"), std::string::npos) << target;
    struct stat st;
    ASSERT_EQ(stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_TRUE(found);
}

TEST(imagelib_store, SwapOffsetsBeyondFourGigabytes) {
  // Slot 70000 starts at 70000 << 16, past 32 bits. The block is given that slot directly
  // rather than by filling 70000 slots first; the file stays sparse.
  auto d = OneRowBlocks(1);
  MlwImageDataBlock* b = d->m_blocks[0];
  FillRow(*d, 0, 0x5A);
  b->m_swapSlot = 70000;
  b->SwapOut();
  ASSERT_EQ(Mm().SwapErrors(), 0u);
  EXPECT_GE(SwapFileSize(), (70000LL << 16) + 40000) << "written at the 64-bit offset";
  auto other = OneRowBlocks(1);
  FillRow(*other, 0, 0x11);
  other->m_blocks[0]->SwapOut();  // slot 0 holds other bytes
  EXPECT_TRUE(RowIs(*d, 0, 0x5A));
  EXPECT_EQ(Mm().SwapErrors(), 0u);
  b->m_swapSlot = -1;  // not a slot of the table
}

TEST(imagelib_store, SwapFileLivesInTheConfiguredTemporaryFolder) {
  auto dir = tw_testing::ScratchDir("imagelib_store_temp_" + std::to_string(getpid()));
  setenv("TIDEWELL_TEMP_DIR", dir.c_str(), 1);
  MlwMemoryManager::Restart();
  ASSERT_TRUE(Mm().HasSwapFile());
  bool found = false;
  for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(e.path(), ec).string();
    if (target.rfind(dir.string() + "/Mlw", 0) == 0) found = true;
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "no name is left in the folder";
  std::filesystem::remove_all(dir);
}

TEST(imagelib_store, SwapWriteErrorsAreNoticedAndRowsComeBackAsZeros) {
  // Files may not grow beyond one slot: the write of slot 1 fails.
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  small.rlim_cur = 65536;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto d = OneRowBlocks(2);
  FillRow(*d, 0, 1);
  FillRow(*d, 1, 2);
  d->m_blocks[0]->SwapOut();
  d->m_blocks[1]->SwapOut();
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(Mm().SwapErrors(), 1u);
  EXPECT_TRUE(RowIs(*d, 0, 1));
  EXPECT_TRUE(RowIsZero(*d, 1));
}

TEST(imagelib_store, WithoutASwapFileEvictedRowsComeBackAsZeros) {
  // A temporary folder below a plain file cannot exist.
  for (const char* name : {"TIDEWELL_TEMP_DIR", "TMPDIR"}) setenv(name, "/dev/null/no-folder", 1);
  MlwMemoryManager::Restart();
  EXPECT_FALSE(Mm().HasSwapFile());
  auto d = OneRowBlocks(17);
  for (int i = 0; i < 17; ++i) FillRow(*d, i, static_cast<unsigned char>(i + 1));
  EXPECT_GE(Mm().SwapErrors(), 1u);
  EXPECT_TRUE(RowIsZero(*d, 0));
  EXPECT_TRUE(RowIs(*d, 16, 17));
}

// Pictures on several threads share the pool: stores made, filled, read back and destroyed
// at the same time on four threads keep their own rows, and the pool's tables stay whole
// (every frame back in the pool's hands once the stores are gone).
TEST(imagelib_store, StoresOnSeveralThreadsShareThePool) {
  MlwMemoryManager::Restart();
  Mm().SetMaxMemory(256 * 64);  // room for every thread's blocks: no thread takes another's
  constexpr int kThreads = 4, kRounds = 60, kRows = 8;
  std::vector<int> bad(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &bad] {
      for (int round = 0; round < kRounds; ++round) {
        auto d = OneRowBlocks(kRows);
        const unsigned char seed = static_cast<unsigned char>(t * 50 + round);
        for (int r = 0; r < kRows; ++r) {
          unsigned char* p = d->AccessRow(r, true);
          if (!p) {
            ++bad[t];
            continue;
          }
          for (int i = 0; i < d->m_rowBytes; ++i) p[i] = static_cast<unsigned char>(seed + r + i * 7);
        }
        for (int r = 0; r < kRows; ++r) {
          unsigned char* p = d->AccessRow(r, false);
          bool same = p != nullptr;
          for (int i = 0; same && i < d->m_rowBytes; ++i)
            same = p[i] == static_cast<unsigned char>(seed + r + i * 7);
          if (!same) ++bad[t];
        }
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
  EXPECT_LE(Mm().FramesInPool(), kThreads * kRows + kThreads);
  for (int i = 0; i < Mm().FramesInPool(); ++i) EXPECT_EQ(Mm().Holder(i), nullptr) << i;
  EXPECT_EQ(Mm().SwapErrors(), 0u);
  MlwMemoryManager::Restart();
}
