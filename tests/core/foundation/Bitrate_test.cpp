/*
 * Checks which list of bit rates the camera offers for a resolution text or for a numeric level. A
 * resolution such as "1280:720" is judged by its smaller side, so portrait and landscape give the
 * same rows. The numeric and the text lists have separate rows and change at different sizes,
 * while for levels the texts are the numbers with a k added.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/foundation/KZBUtils.h"

namespace {

using Rates = std::vector<int32_t>;
using Texts = std::vector<std::string>;

// The rows as the camera setting "video_bitrate" counts them: never reorder.
const Rates kA1 = {64, 128, 256, 384, 512, 768, 1024};
// The first three rows have seven rates each and start one step higher each time; the fourth is
// the third with 3072 and 4096 added.
const Rates kA2 = {128, 256, 384, 512, 768, 1024, 1536};
const Rates kA3 = {256, 384, 512, 768, 1024, 1536, 2048};
const Rates kA4 = {256, 384, 512, 768, 1024, 1536, 2048, 3072, 4096};
// The text rows have six entries each and no 768k, so they cannot be derived from the numeric
// rows.
const Texts kB1 = {"32k", "64k", "128k", "256k", "384k", "512k"};
const Texts kB2 = {"64k", "128k", "256k", "384k", "512k", "1024k"};
const Texts kB3 = {"128k", "256k", "384k", "512k", "1024k", "2048k"};

struct ResolutionCase {
    const char* name;
    std::string resolution;
    Rates rates;
    Texts texts;
};

void PrintTo(const ResolutionCase& c, std::ostream* os) { *os << '"' << c.resolution << '"'; }

class BitrateByResolution : public testing::TestWithParam<ResolutionCase> {};

// Numeric rows change at 481, 720 and 1080, text rows at 481 and 721, so a side of 720 takes the
// third numeric row but still the second text row. The final check requires the argument to come
// back unchanged.
TEST_P(BitrateByResolution, PicksTheRowOfTheSmallerSide) {
    const ResolutionCase& c = GetParam();
    std::string resolution = c.resolution;
    EXPECT_EQ(KZBUtils::getBitRateInt(resolution), c.rates);
    EXPECT_EQ(KZBUtils::getBitRateByResolution(resolution), c.texts);
    EXPECT_EQ(resolution, c.resolution);
}

// A side without digits counts as 0 and a negative one as below 480, so both give the lowest rows.
// Text after the digits is ignored, and a value too large for the type stays at its end of the
// range. Without a colon both lists are empty.
INSTANTIATE_TEST_SUITE_P(
    Sizes, BitrateByResolution,
    testing::Values(ResolutionCase{"Hd720", "1280:720", kA3, kB2},
                    ResolutionCase{"Hd1080", "1920:1080", kA4, kB3},
                    ResolutionCase{"Portrait1080", "1080:1920", kA4, kB3},
                    ResolutionCase{"Pal", "720:576", kA2, kB2},
                    ResolutionCase{"Cif", "368:288", kA1, kB1},
                    ResolutionCase{"Side480", "640:480", kA1, kB1},
                    ResolutionCase{"Side481", "481:800", kA2, kB2},
                    ResolutionCase{"Side719", "1000:719", kA2, kB2},
                    ResolutionCase{"Side720", "720:1280", kA3, kB2},
                    ResolutionCase{"Side721", "721:1280", kA3, kB3},
                    ResolutionCase{"Side1079", "1079:1920", kA3, kB3},
                    ResolutionCase{"Side1080", "1080:1080", kA4, kB3},
                    ResolutionCase{"FourK", "3840:2160", kA4, kB3},
                    ResolutionCase{"LoneColon", ":", kA1, kB1},
                    ResolutionCase{"NothingAfterColon", "1920:", kA1, kB1},
                    ResolutionCase{"ThirdPieceIgnored", "1920:1080:30", kA4, kB3},
                    ResolutionCase{"NoDigits", "abc:def", kA1, kB1},
                    ResolutionCase{"Negative", "-1:1080", kA1, kB1},
                    ResolutionCase{"LeadingSpaceAndSign", " 1280:+720", kA3, kB2},
                    ResolutionCase{"TrailingText", "1280px:720p", kA3, kB2},
                    ResolutionCase{"HugeSaturates", "99999999999:99999999999", kA4, kB3},
                    ResolutionCase{"HugeNegativeSaturates", "-99999999999:1080", kA1, kB1},
                    ResolutionCase{"NoColon", "1920x1080", Rates{}, Texts{}},
                    ResolutionCase{"Empty", "", Rates{}, Texts{}}),
    [](const testing::TestParamInfo<ResolutionCase>& info) { return std::string(info.param.name); });

Texts kilo(const Rates& rates) {
    Texts texts;
    for (int32_t r : rates) texts.push_back(std::to_string(r) + "k");
    return texts;
}

TEST(BitrateByLevel, LevelsGiveTheFirstThreeRows) {
    // Only 2 and 1 have rows of their own; any other level tried here gives the third row. So 1080
    // is taken as a level and not as a height, and the fourth row does not appear.
    for (auto [level, row] : {std::pair{2, kA1}, {1, kA2}, {0, kA3}, {3, kA3}, {-1, kA3}, {1080, kA3}}) {
        SCOPED_TRACE(level);
        EXPECT_EQ(KZBUtils::getBitRateInt(level), row);
        EXPECT_EQ(KZBUtils::getBitRateByResolution(level), kilo(row));
    }
    // Written out in full, so that a mistake in kilo cannot hide by spoiling both sides alike.
    EXPECT_EQ(KZBUtils::getBitRateByResolution(2).front(), "64k");
    EXPECT_EQ(KZBUtils::getBitRateByResolution(0).back(), "2048k");
}

}  // namespace
