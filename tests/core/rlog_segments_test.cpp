// Redo-log record frames and segment files: frame sizes and checks, the segment header, names,
// listing, creation and appends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/storage/byte_io.h"
#include "core/storage/checksum.h"
#include "core/storage/rlog/record.h"
#include "core/storage/rlog/segment.h"
#include "storage_test_util.h"

namespace lumivale::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(rlog_format, FrameLengths) {
  struct Case {
    std::size_t payload;
    std::uint64_t frame;
  };
  for (const Case c :
       {Case{0, 24}, Case{1, 24}, Case{4, 24}, Case{5, 32}, Case{28, 48}, Case{88, 112}}) {
    Bytes buf;
    EXPECT_EQ(frame_redo_record(buf, RecordKind::kOp, 0, Bytes(c.payload, 0xAB)), c.frame);
    EXPECT_EQ(buf.size(), c.frame);
  }
  const CommitPayload commit{1, 2, 3, 4, 5};
  const auto payload = commit.encode();
  Bytes buf;
  EXPECT_EQ(frame_redo_record(buf, RecordKind::kCommit, 640, payload), kCommitRecordSize);
  EXPECT_EQ(buf[0], 2);
  EXPECT_EQ(load_u32(buf.data() + 2), 36u);
  EXPECT_EQ(load_u64(buf.data() + 8), 640u);
  EXPECT_EQ(load_u32(buf.data() + 52), crc32(std::span<const std::uint8_t>(buf.data(), 52)));
  const CommitPayload back = CommitPayload::decode(buf.data() + 16);
  EXPECT_EQ(back.batch_id, 2u);
  EXPECT_EQ(back.batch_crc, 4u);
  EXPECT_EQ(back.synced_lsn, 5u);
}

TEST(rlog_segments, PayloadLimit) {
  Bytes buf;
  EXPECT_EQ(frame_redo_record(buf, RecordKind::kOp, 0, Bytes(kMaxRecordPayload, 1)),
            record_frame_len(kMaxRecordPayload));
  Bytes other;
  EXPECT_EQ(expect_graph_error([&] {
              frame_redo_record(other, RecordKind::kOp, 0, Bytes(kMaxRecordPayload + 1, 1));
            }),
            "invalid format: rlog: payload 16777217 exceeds max 16777216");
  EXPECT_TRUE(other.empty());
}

std::string read_error(const Bytes& body, std::uint64_t offset) {
  try {
    read_redo_record(body, offset);
  } catch (const RlogReadError& e) {
    return e.debug();
  }
  return "ok";
}

TEST(rlog_segments, RecordValidation) {
  Bytes body;
  frame_redo_record(body, RecordKind::kOp, 0, Bytes{1, 2, 3});
  frame_redo_record(body, RecordKind::kCommit, 24, CommitPayload{}.encode());
  const RedoRecord r = read_redo_record(body, 0);
  EXPECT_EQ(r.kind, RecordKind::kOp);
  EXPECT_EQ(r.payload.size(), 3u);
  EXPECT_EQ(r.frame_len, 24u);
  EXPECT_EQ(read_redo_record(body, 24).lsn, 24u);

  struct Case {
    std::size_t at;
    std::uint8_t value;
    std::size_t cut;
    std::string expected;
  };
  const Case cases[] = {
      {0, 9, 0, "InvalidHeader(\"invalid format: rlog: bad record kind 9\")"},
      {4, 1, 0,
       "InvalidHeader(\"invalid format: rlog: payload_len 16777217 exceeds max "
       "16777216\")"},
      {17, 0xFF, 0, "RecordCrcMismatch"},
      {0, 1, 60, "Truncated"},  // the COMMIT record runs past the end
      {0, 1, 64, "Truncated"},  // not even a header
  };
  for (const Case& c : cases) {
    Bytes b = body;
    if (c.at == 4) {
      store_u32(b.data() + 2, kMaxRecordPayload + 1);
    } else {
      b[c.at] = c.value;
    }
    if (c.cut) b.resize(c.cut);
    const std::uint64_t offset = c.cut == 60 ? 24 : (c.cut == 64 ? 56 : 0);
    if (c.cut == 64) b.resize(64);
    EXPECT_EQ(read_error(b, offset), c.expected) << c.expected;
  }
}

TEST(rlog_format, ListingKeepsOnlyNumberedSegmentsInOrder) {
  TempDir dir;
  for (const char* name :
       {"graph.lmvb.rlog.0000000010", "graph.lmvb.rlog.0000000002", "graph.lmvb.rlog.x",
        "graph.lmvb.rlog.-1", "graph.lmvb.rlog.+", "other.lmvb.rlog.0000000001",
        "graph.lmvb.rlog.99999999999999999999", "graph.lmvb.rlog."}) {
    put_file(dir.path() / name, Bytes{1});
  }
  const auto listed = list_segments(dir.path(), "graph.lmvb");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].filename(), "graph.lmvb.rlog.0000000002");
  EXPECT_EQ(listed[1].filename(), "graph.lmvb.rlog.0000000010");
  put_file(dir.path() / "graph.lmvb.rlog.+7", Bytes{1});
  EXPECT_EQ(list_segments(dir.path(), "graph.lmvb").size(), 3u);
  EXPECT_TRUE(list_segments(dir.path() / "missing", "graph.lmvb").empty());
}

TEST(rlog_segments, LocationAndNames) {
  const RlogLocation loc = rlog_location("/data/dbs/graph.lmvb");
  EXPECT_EQ(loc.dir, "/data/dbs");
  EXPECT_EQ(loc.stem, "graph.lmvb");
  EXPECT_EQ(loc.segment_size, 33554432u);
  EXPECT_EQ(loc.segment_path(0).filename(), "graph.lmvb.rlog.0000000000");
  EXPECT_EQ(loc.segment_path(12345678901ull).filename(), "graph.lmvb.rlog.12345678901");
  EXPECT_EQ(rlog_location("g.lmvb").dir, ".");
  EXPECT_EQ(expect_graph_error([] { rlog_location("/"); }),
            "invalid format: rlog: lmvb path has no parent directory");
  EXPECT_EQ(expect_graph_error([] { rlog_location("/data/dbs/"); }),
            "invalid format: rlog: lmvb path has no valid filename");
}

TEST(rlog_segments, HeaderReadAndErrors) {
  TempDir dir;
  const auto path = dir.path() / "g.lmvb.rlog.0000000003";
  const SegmentHeader h = SegmentHeader::fresh(3, 4096);
  {
    Segment s = Segment::create(path, h, kMinSegmentSize);
    EXPECT_EQ(s.space_left(), 65472u);
  }
  const SegmentFile f = read_segment_header(path);
  EXPECT_EQ(f.header.seq, 3u);
  EXPECT_EQ(f.header.base_lsn, 4096u);
  EXPECT_EQ(f.header.segment_id, h.segment_id);
  EXPECT_EQ(f.length, kMinSegmentSize);

  Bytes bytes = file_bytes(path);
  auto header_error = [&](const Bytes& b) {
    put_file(dir.path() / "bad", b);
    return expect_graph_error([&] { read_segment_header(dir.path() / "bad"); });
  };
  EXPECT_EQ(header_error(Bytes(64, 0)),
            "invalid format: rlog segment: bad magic, expected LMRL, got [0, 0, 0, 0]");
  EXPECT_EQ(header_error(Bytes(40, 0)).rfind("I/O error: ", 0), 0u);
  Bytes v2 = bytes;
  v2[4] = 2;
  EXPECT_EQ(header_error(v2), "unsupported format version: 2");
  Bytes flipped = bytes;
  flipped[20] ^= 1;
  EXPECT_EQ(header_error(flipped), "file header checksum mismatch");
}

TEST(rlog_segments, CreateAndAppend) {
  TempDir dir;
  const auto path = dir.path() / "g.lmvb.rlog.0000000000";
  put_file(path, Bytes{7});
  EXPECT_EQ(expect_graph_error([&] {
              Segment::create(path, SegmentHeader::fresh(0, 0), kMinSegmentSize);
            }).rfind("I/O error: ", 0),
            0u);
  EXPECT_EQ(file_bytes(path), Bytes{7});
  EXPECT_EQ(expect_graph_error(
                [&] { Segment::create(dir.path() / "x", SegmentHeader::fresh(0, 0), 65535); }),
            "invalid format: rlog segment: capacity 65535 below minimum 65536");

  const auto p2 = dir.path() / "g.lmvb.rlog.0000000001";
  Segment s = Segment::create(p2, SegmentHeader::fresh(1, 1000), kMinSegmentSize);
  EXPECT_EQ(expect_graph_error([&] { s.append(Bytes(65473, 1)); }),
            "invalid format: rlog segment: append 65473 bytes won't fit in remaining 65472");
  EXPECT_EQ(s.append(Bytes(16, 2)), 1000u);
  EXPECT_EQ(s.append(Bytes(65456, 3)), 1016u);
  EXPECT_EQ(s.space_left(), 0u);
  const Bytes on_disk = file_bytes(p2);
  ASSERT_EQ(on_disk.size(), kMinSegmentSize);
  EXPECT_EQ(on_disk[64], 2);
  EXPECT_EQ(on_disk[80], 3);

  Segment again = Segment::open_at(p2, 16);
  EXPECT_EQ(again.append(Bytes(8, 4)), 1016u);
  EXPECT_EQ(expect_graph_error([&] { Segment::open_at(p2, 65473); }),
            "invalid format: rlog segment: seed_write_offset 65473 > capacity 65472");
}

}  // namespace
}  // namespace lumivale::core
