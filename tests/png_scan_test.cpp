// The chunk walk: what it keeps, what it joins, and where it stops on hostile lengths.
#include "png/scan.h"

#include <gtest/gtest.h>

#include "tests/png_builder.h"
#include "tests/table_case.h"

using testpng::Bytes;
using testpng::Chunk;

namespace {

// A 4 × 2 greyscale image at 8 bits, not interlaced, in ImageFormat's field order: width, height,
// bitDepth, colourType, interlace.
const testpng::ImageFormat kGrey{4, 2, 8, 0, 0};

// Writes `v` as four big-endian bytes, the form of a chunk's length field; 100 gives {0, 0, 0,
// 100}. It lets a row state a length that disagrees with the bytes that follow it.
Bytes Length(std::uint32_t v) {
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

// Joins the parts in the order given. It takes the vector by value, so a brace list of temporaries
// can be passed straight in.
Bytes Cat(std::vector<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The joined IDAT data: as many bytes as the scan counted, allocated at once (what the rewrite
// charges for it is what it takes).
Bytes JoinedIdat(const Bytes& image, const PngScan& scan) {
  const Bytes joined = JoinIdat(image, scan);
  // The scan's count and the join must agree on which IDATs belong; an IDAT after IEND counted by
  // one and not by the other would show up here as a size mismatch.
  EXPECT_EQ(joined.size(), scan.idatSize);
  EXPECT_EQ(joined.capacity(), joined.size());
  return joined;
}

}  // namespace

TEST(ScanPng, JoinsEveryIdatInFileOrderAndKeepsTheLastPlteAndTrns) {
  const Bytes ihdr = Chunk("IHDR", testpng::IhdrData({4, 2, 8, 3, 0}));
  // The expected joined data "abcd" comes from 'a','b', then 'c', then the empty IDAT adding
  // nothing, then 'd'. The IDAT and PLTE after IEND add nothing. The second PLTE (6 bytes) and the
  // second tRNS (2 bytes) replace the earlier ones, so the last of each before IEND is what the
  // scan keeps.
  const Bytes png =
      testpng::Png({ihdr, Chunk("PLTE", {1, 2, 3}), Chunk("tRNS", {9}), Chunk("IDAT", {'a', 'b'}),
                    Chunk("tEXt", {'x'}), Chunk("PLTE", {4, 5, 6, 7, 8, 9}), Chunk("IDAT", {'c'}),
                    Chunk("tRNS", {8, 8}), Chunk("IDAT", {}), Chunk("IDAT", {'d'}),
                    Chunk("IEND", {}), Chunk("IDAT", {'z'}), Chunk("PLTE", {0})});
  PngScan scan;
  ASSERT_EQ(ScanPng(png, scan), ScanOutcome::Scanned);
  EXPECT_EQ(JoinedIdat(png, scan), (Bytes{'a', 'b', 'c', 'd'}));  // nothing after IEND
  ASSERT_TRUE(scan.ihdr && scan.plte && scan.trns);
  // Offsets point at a chunk's type field: 8 signature bytes plus 4 length bytes put IHDR's at 12.
  // The data starts 4 bytes later, which is why the PLTE check reads at *scan.plte + 4.
  EXPECT_EQ(*scan.ihdr, 12u);
  EXPECT_EQ(scan.ihdrLength, 13u);
  EXPECT_EQ(scan.plteLength, 6u);
  EXPECT_EQ(png[*scan.plte + 4], 4);  // the second PLTE
  EXPECT_EQ(scan.trnsLength, 2u);
  // From the type offset and the data length, WholeChunk gives back the chunk as on disk, with its
  // length field and CRC, so it must equal the chunk the builder made.
  EXPECT_EQ(Bytes(WholeChunk(png, *scan.ihdr, scan.ihdrLength).begin(),
                  WholeChunk(png, *scan.ihdr, scan.ihdrLength).end()),
            ihdr);
}

TEST(ScanPng, TypesAreCaseSensitiveAndOtherChunksArePassedOver) {
  // Types are compared byte for byte. "idat" and "Plte" differ from IDAT and PLTE only in case, so
  // they are skipped: only {2} is joined and no PLTE is recorded.
  const Bytes png = testpng::Png({Chunk("IHDR", testpng::IhdrData(kGrey)), Chunk("idat", {1}),
                                  Chunk("Plte", {1, 2, 3}), Chunk("IDAT", {2})});
  PngScan scan;
  ASSERT_EQ(ScanPng(png, scan), ScanOutcome::Scanned);  // no IEND: scanned to the end
  EXPECT_EQ(JoinedIdat(png, scan), Bytes{2});
  EXPECT_FALSE(scan.plte);
}

using table::PrintTo;

// One table row: the test's name, the input bytes, the outcome expected, and the joined IDAT bytes
// expected, which are checked only when the outcome is Scanned.
struct ScanCase {
  const char* name;
  Bytes image;
  ScanOutcome outcome;
  Bytes idat;  // when scanned
};

class ScanPngCases : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanPngCases, GivesTheOutcomeWithoutReadingOutsideTheImage) {
  // A copy of exactly the image's size lets AddressSanitizer see any read past its end.
  const Bytes image = GetParam().image;
  PngScan scan;
  EXPECT_EQ(ScanPng(image, scan), GetParam().outcome);
  if (GetParam().outcome == ScanOutcome::Scanned) {
    EXPECT_EQ(JoinedIdat(image, scan), GetParam().idat);
  }
}

// Png with no pieces is just the 8-byte signature.
const Bytes kSignature = testpng::Png({});
const Bytes kIhdr = Chunk("IHDR", testpng::IhdrData(kGrey));

// The rows separate NotPng (fewer than 8 bytes, or a signature whose last byte is 0 instead of 10)
// from NotValidPng (a signature but no IHDR, no non-empty IDAT, or an IHDR too short for the
// sizes). Tails too short for a whole chunk are passed over. In LengthNear4GiB, 0xFFFFFFF4 + 12 is
// exactly 2^32, which is 0 in 32-bit arithmetic; in LengthAllOnes it is 11. The expected results
// show the walk neither steps back nor reads the data after such a length.
INSTANTIATE_TEST_SUITE_P(
    Table, ScanPngCases,
    testing::Values(
        ScanCase{"Empty", {}, ScanOutcome::NotPng, {}},
        ScanCase{"SevenBytes",
                 Bytes(kSignature.begin(), kSignature.begin() + 7),
                 ScanOutcome::NotPng,
                 {}},
        ScanCase{"WrongSignature",
                 Cat({{0x89, 'P', 'N', 'G', 13, 10, 26, 0}, kIhdr}),
                 ScanOutcome::NotPng,
                 {}},
        ScanCase{"SignatureOnly", kSignature, ScanOutcome::NotValidPng, {}},
        ScanCase{"NoIhdr", testpng::Png({Chunk("IDAT", {1})}), ScanOutcome::NotValidPng, {}},
        ScanCase{"NoIdat", testpng::Png({kIhdr, Chunk("IEND", {})}), ScanOutcome::NotValidPng, {}},
        ScanCase{"OnlyEmptyIdat",
                 testpng::Png({kIhdr, Chunk("IDAT", {})}),
                 ScanOutcome::NotValidPng,
                 {}},
        ScanCase{"IhdrTooShortForSizes",
                 testpng::Png({Chunk("IHDR", {0, 0, 0, 1}), Chunk("IDAT", {1})}),
                 ScanOutcome::NotValidPng,
                 {}},
        ScanCase{"IdatAfterIend",
                 testpng::Png({kIhdr, Chunk("IEND", {}), Chunk("IDAT", {1})}),
                 ScanOutcome::NotValidPng,
                 {}},
        ScanCase{"HalfAHeaderAtTheEnd",
                 Cat({testpng::Png({kIhdr, Chunk("IDAT", {1})}), {0, 0}}),
                 ScanOutcome::Scanned,
                 {1}},
        ScanCase{
            "DataRunsPastTheEnd",
            Cat({testpng::Png({kIhdr, Chunk("IDAT", {1})}), Length(100), {'I', 'D', 'A', 'T', 2}}),
            ScanOutcome::Scanned,
            {1}},
        ScanCase{
            "CrcMissingAtTheEnd",
            Cat({testpng::Png({kIhdr, Chunk("IDAT", {1})}), Length(1), {'I', 'D', 'A', 'T', 2}}),
            ScanOutcome::Scanned,
            {1}},
        ScanCase{"LengthNear4GiB",
                 Cat({testpng::Png({kIhdr, Chunk("IDAT", {1})}),
                      Length(0xFFFFFFF4u),
                      {'t', 'E', 'X', 't'},
                      Chunk("IDAT", {2})}),
                 ScanOutcome::Scanned,
                 {1}},
        ScanCase{
            "LengthAllOnes",
            Cat({testpng::Png({kIhdr}), Length(0xFFFFFFFFu), {'I', 'D', 'A', 'T', 1, 2, 3, 4}}),
            ScanOutcome::NotValidPng,
            {}}),
    table::CaseName());
