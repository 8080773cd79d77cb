#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

// Sets the process's time zone (TZ, then tzset) for the life of the object and puts
// back what was there before. Not for use while other threads convert times.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& zone) {
        const char* old = getenv("TZ");
        m_hadZone = old != nullptr;
        if (old) m_oldZone = old;
        setenv("TZ", zone.c_str(), 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (m_hadZone)
            setenv("TZ", m_oldZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::string m_oldZone;
    bool m_hadZone = false;
};

// The zones that date-time tests run under: one without summer time and one with it.
struct TestZone {
    const char* name;
    const char* tz;
};
inline constexpr TestZone kTestZones[] = {{"Utc", "UTC"}, {"Berlin", "Europe/Berlin"}};

// A test run once per zone of kTestZones (the parameter is its index), with TZ set for
// the test's whole life. Tables hold the expected value for each zone; inZone picks it.
class ZoneTest : public testing::TestWithParam<size_t> {
protected:
    ZoneTest() : m_zone(kTestZones[GetParam()].tz) {}
    void SetUp() override {
        // Without the zone files glibc quietly falls back to UTC.
        ASSERT_TRUE(std::filesystem::exists(std::string("/usr/share/zoneinfo/") + kTestZones[1].tz))
            << "the tzdata package is missing";
    }
    template <class T>
    T inZone(const T& utc, const T& berlin) const {
        return GetParam() == 0 ? utc : berlin;
    }

private:
    ScopedTimeZone m_zone;
};

inline std::string zoneTestName(const testing::TestParamInfo<size_t>& info) {
    return kTestZones[info.param].name;
}

#define VELQON_INSTANTIATE_ZONE_TESTS(suite) \
    INSTANTIATE_TEST_SUITE_P(Zones, suite, testing::Values(size_t{0}, size_t{1}), zoneTestName)
