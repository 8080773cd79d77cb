// The firmware update's header parser and receive reader: markers, bounds of the length, the
// end mark cut at every byte offset, bytes after it.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/firmware/camera/FirmwareTransfer.h"

namespace {

using fwcmd::FirmwareTransfer;
using State = FirmwareTransfer::State;

// One request and what its header must give; when length is nullopt the md5 and image columns are
// not looked at.
struct HeaderRow {
    std::string name, request;
    std::optional<int64_t> length;  // nullopt: refused
    std::string md5, image;
};
void PrintTo(const HeaderRow& row, std::ostream* out) { *out << row.name; }

class HeaderParse : public ::testing::TestWithParam<HeaderRow> {};

// Refusal has to agree on both sides before anything is compared, and a refused request ends there
// because it has no fields to read. imageStart is an index into the request, so the text from
// there on must be the image bytes that arrived with the header.
TEST_P(HeaderParse, FindsTheMarkers) {
    const HeaderRow& row = GetParam();
    const auto header = FirmwareTransfer::parseHeader(row.request);
    ASSERT_EQ(header.has_value(), row.length.has_value());
    if (!header) return;
    EXPECT_EQ(header->length, *row.length);
    EXPECT_EQ(header->md5, row.md5);
    EXPECT_EQ(row.request.substr(header->imageStart), row.image);
}

// The length is read past leading blanks and up to the first non-digit, so "12ab" gives 12. A
// value of 2147483648, one above the largest signed 32-bit number, is refused, but -5 passes the
// parser, and a negative length is turned down later by the transfer itself. Binary bytes are
// built with an explicit size because a plain literal would end at its zero byte. Markers placed
// after the blank line do not count as header.
INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderParse,
    ::testing::Values(
        HeaderRow{"Plain", "firmwareUpdate\r\nlength:1000\r\nmd5:abc\r\n\r\nIMG", 1000, "abc", "IMG"},
        HeaderRow{"BlanksBeforeTheLength", "firmwareUpdate\r\nlength:  \t42\r\nmd5:d\r\n\r\n", 42, "d", ""},
        HeaderRow{"DigitsStopAtANonDigit", "firmwareUpdate\r\nlength:12ab\r\nmd5:d\r\n\r\n", 12, "d", ""},
        HeaderRow{"Negative", "firmwareUpdate\r\nlength:-5\r\nmd5:d\r\n\r\n", -5, "d", ""},
        HeaderRow{"BinaryImageBytes", "firmwareUpdate\r\nlength:3\r\nmd5:d\r\n\r\n" + std::string("\0\r\n", 3), 3, "d",
                  std::string("\0\r\n", 3)},
        HeaderRow{"NoLengthMarker", "firmwareUpdate\r\nsize:1\r\nmd5:d\r\n\r\n", std::nullopt, "", ""},
        HeaderRow{"NoMd5Marker", "firmwareUpdate\r\nlength:1\r\nmd:d\r\n\r\n", std::nullopt, "", ""},
        HeaderRow{"NoHeaderEnd", "firmwareUpdate\r\nlength:1\r\nmd5:d\r\n", std::nullopt, "", ""},
        HeaderRow{"DigestAfterTheHeaderEnd", "firmwareUpdate\r\n\r\nlength:1\r\nmd5:d", std::nullopt, "", ""},
        HeaderRow{"NoDigits", "firmwareUpdate\r\nlength:x\r\nmd5:d\r\n\r\n", std::nullopt, "", ""},
        HeaderRow{"Beyond32Bits", "firmwareUpdate\r\nlength:2147483648\r\nmd5:d\r\n\r\n", std::nullopt, "", ""},
        HeaderRow{"CgiRequest", "GET /de-ded/device.cgi?cmd=firmwareUpdate HTTP/1.1\r\n\r\n", std::nullopt, "", ""}),
    [](const auto& info) { return info.param.name; });

// Feeds `pieces` after `first` image bytes of a 10-byte image; the answers and the end state.
struct Fed {
    std::vector<int> percents;
    size_t imageBytes = 0;
    State state = State::Receiving;
};
// first must not exceed 10, since it is counted as image bytes without looking at what takeFirst
// reports. A percent below 0 means there is nothing to report and is left out of the list.
Fed feed(size_t first, const std::vector<std::string>& pieces) {
    FirmwareTransfer transfer(10);
    transfer.takeFirst(std::string(first, 'i'));
    Fed fed;
    fed.imageBytes = first;
    for (const std::string& piece : pieces) {
        const FirmwareTransfer::Taken taken = transfer.take(piece);
        fed.imageBytes += taken.imageBytes;
        if (taken.percent >= 0) fed.percents.push_back(taken.percent);
    }
    fed.state = transfer.state();
    return fed;
}

const std::string kMark(FirmwareTransfer::kEndMark);

// Cuts at 0 and at the full length make one piece empty, so an empty receive is covered too. A cut
// at 5 falls exactly between image and mark; a later one, such as 7, leaves "IMAGEse" in the first
// piece and the rest of the mark in the second.
TEST(FirmwareTransferReceives, EndMarkCutAtEveryOffsetCompletes) {
    const std::string rest = "IMAGE" + kMark;  // the last 5 image bytes, then the mark
    for (size_t cut = 0; cut <= rest.size(); ++cut) {
        const Fed fed = feed(5, {rest.substr(0, cut), rest.substr(cut)});
        EXPECT_EQ(fed.state, State::Complete) << "cut at " << cut;
        EXPECT_EQ(fed.imageBytes, 10u) << "cut at " << cut;
    }
}

// The mark must be gathered over many receives, not only over two.
TEST(FirmwareTransferReceives, MarkInSingleBytesCompletes) {
    std::vector<std::string> pieces{"IMAGE"};
    for (char c : kMark) pieces.emplace_back(1, c);
    EXPECT_EQ(feed(5, pieces).state, State::Complete);
}

// After the last image byte only the exact mark may follow. Its beginning keeps the state at
// Receiving, while a wrong byte, other letter case or any byte after the mark in the same receive
// gives Failed.
TEST(FirmwareTransferReceives, AnythingAfterOrInPlaceOfTheMarkFails) {
    // Stops before the cut that would put the whole mark in the first piece, since that alone
    // completes the transfer.
    for (size_t cut = 0; cut < kMark.size(); ++cut) {  // a whole mark ends the reading
        const std::string longer = kMark + "x";
        EXPECT_EQ(feed(10, {longer.substr(0, cut), longer.substr(cut)}).state, State::Failed) << cut;
    }
    EXPECT_EQ(feed(10, {"sendEnd\r\n\r"}).state, State::Receiving) << "a mark not yet whole waits";
    EXPECT_EQ(feed(10, {"sendEnd\r\nX"}).state, State::Failed);
    EXPECT_EQ(feed(10, {"SENDEND\r\n\r\n"}).state, State::Failed);
    EXPECT_EQ(feed(5, {"IMAGEsendEnd\r\n\r\nIMAGE"}).state, State::Failed);
}

// With 2 of 10 bytes already there, "abc" makes 5 and reports 50, then 70 and 90 follow. The last
// piece mixes an image byte with the mark, so no 100 is reported. In the second feed the image
// ends on a receive of its own and 100 does appear.
TEST(FirmwareTransferReceives, PercentOnlyForReceivesThatAreAllImage) {
    const Fed fed = feed(2, {"abc", "de", "fg", "h" + kMark});
    EXPECT_EQ(fed.percents, (std::vector<int>{50, 70, 90}));
    EXPECT_EQ(fed.state, State::Complete);
    EXPECT_EQ(feed(2, {"abcdefgh", kMark}).percents, (std::vector<int>{100}));
    // The empty piece leaves the progress at 0, where it started, so only the 10 from the next
    // byte is listed.
    EXPECT_EQ(feed(0, {"", "a"}).percents, (std::vector<int>{10})) << "an unchanged percentage is not repeated";
}

TEST(FirmwareTransferReceives, FirstReadBeyondTheImageIsTheEndMarkOrFails) {
    FirmwareTransfer tooMuch(10);
    // Eleven characters arrive for a 10-byte image: ten are counted as image, and "!" cannot begin
    // the end mark, so the transfer fails.
    EXPECT_EQ(tooMuch.takeFirst("0123456789!").imageBytes, 10u);
    EXPECT_EQ(tooMuch.state(), State::Failed);
    FirmwareTransfer whole(10);
    EXPECT_EQ(whole.takeFirst("0123456789" + kMark).percent, -1);
    EXPECT_EQ(whole.state(), State::Complete) << "a small image may come whole in the first read";
    // A length of zero or less fails at construction, before a byte is taken.
    EXPECT_EQ(FirmwareTransfer(0).state(), State::Failed);
    EXPECT_EQ(FirmwareTransfer(-3).state(), State::Failed);
}

// One MiB of 2147483647 bytes is about 0.05 percent, which rounds down to the starting 0 and gives
// -1. After 40 pieces it is 1.95 percent, and the 41st makes 42991616 bytes, just over 2 percent.
// Multiplied by 100 that count no longer fits in 32 bits, so the calculation needs a wider type.
TEST(FirmwareTransferReceives, PercentDoesNotOverflowForTheLargestLength) {
    FirmwareTransfer transfer(INT32_MAX);
    const std::string piece(1 << 20, 'x');
    EXPECT_EQ(transfer.take(piece).percent, -1) << "0 %";
    for (int i = 0; i < 39; ++i) transfer.take(piece);
    EXPECT_EQ(transfer.take(piece).percent, 2);
}

}  // namespace
