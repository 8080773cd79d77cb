// The session's Z-Wave report queue on its own: what replaces what, the order reports leave
// in, and the bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/account/ZWaveReportQueue.h"
#include "core/foundation/JsonText.h"

namespace {

MYJson::Value json(const std::string& text) { return jsonFromString(text); }

// The node, instance, class and index arguments vary which value a report is about, and v is the
// reading it carries. Two calls that differ just in v stand for an older and a newer report of one
// value; instance comes last so that most calls can leave it at 1.
MYJson::Value value(int node, int classId, int index, int v, int instance = 1) {
    return json(R"({"homeId":7,"nodeId":)" + std::to_string(node) + R"(,"instance":)" + std::to_string(instance) +
                R"(,"classId":)" + std::to_string(classId) + R"(,"index":)" + std::to_string(index) +
                R"(,"value":)" + std::to_string(v) + "}");
}

// Empties the queue into a list, oldest first, so a test may fill the same queue again afterwards.
std::vector<ZWaveEventMessage> takeAll(ZWaveReportQueue& queue) {
    std::vector<ZWaveEventMessage> out;
    // Asks for one more than the limit, so a queue that had outgrown its bound would give a list
    // that is too long instead of being cut to the right size here.
    queue.handOn(ZWaveReportQueue::kLimit + 1, [&](const ZWaveEventMessage& m) { out.push_back(m); });
    return out;
}

TEST(ZWaveReportQueue, ANewerValueReplacesTheWaitingOneAtTheEndOthersKeepTheirPlace) {
    ZWaveReportQueue queue;
    queue.add(ZWaveReport::kValueChanged, value(5, 38, 0, 1));
    queue.add(ZWaveReport::kNodeAdded, json(R"({"nodeId":6})"));
    queue.add(ZWaveReport::kValueChanged, value(5, 38, 0, 2, 2));  // another instance
    queue.add(ZWaveReport::kValueChanged, value(5, 37, 0, 0));     // another class
    queue.add(ZWaveReport::kValueChanged, value(5, 38, 1, 0));     // another index
    queue.add(ZWaveReport::kValueChanged, value(6, 38, 0, 0));     // another node
    queue.add(ZWaveReport::kValueChanged, value(5, 38, 0, 3));     // the first one, newer
    queue.add(ZWaveReport::kNodeAdded, json(R"({"nodeId":6})"));   // events are never merged
    const std::vector<ZWaveEventMessage> out = takeAll(queue);
    // Eight reports went in and seven come out, as the first reading of 1 gave way to the later 3.
    // An assertion that ends the test, because the lines below index up to out[6].
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[0].type, ZWaveReport::kNodeAdded);
    EXPECT_EQ(out[1].data, value(5, 38, 0, 2, 2));
    EXPECT_EQ(out[4].data, value(6, 38, 0, 0));
    EXPECT_EQ(out[5].data, value(5, 38, 0, 3));
    EXPECT_EQ(out[6].type, ZWaveReport::kNodeAdded);
    EXPECT_EQ(queue.size(), 0u);
}

TEST(ZWaveReportQueue, OneNodeListWaitsTheNewest) {
    ZWaveReportQueue queue;
    queue.add(ZWaveReport::kNodeList, json(R"({"5":{"v":1}})"));
    queue.add(ZWaveReport::kValueChanged, value(5, 38, 0, 1));
    queue.add(ZWaveReport::kNodeList, json(R"({"5":{"v":2}})"));
    const std::vector<ZWaveEventMessage> out = takeAll(queue);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].type, ZWaveReport::kValueChanged);
    EXPECT_EQ(out[1].data, json(R"({"5":{"v":2}})"));
}

TEST(ZWaveReportQueue, HandsOnAtMostTheCountOldestFirst) {
    ZWaveReportQueue queue;
    // Five different nodes, so no report replaces another and the node numbers show the order.
    for (int i = 0; i < 5; ++i) queue.add(ZWaveReport::kValueChanged, value(i, 38, 0, i));
    std::vector<int> nodes;
    EXPECT_EQ(queue.handOn(2, [&](const ZWaveEventMessage& m) { nodes.push_back(m.data["nodeId"].asInt()); }), 2u);
    // A count of zero must not call the handler at all, and the three waiting reports stay for the
    // next call.
    EXPECT_EQ(queue.handOn(0, [&](const ZWaveEventMessage&) { ADD_FAILURE(); }), 0u);
    EXPECT_EQ(queue.handOn(9, [&](const ZWaveEventMessage& m) { nodes.push_back(m.data["nodeId"].asInt()); }), 3u);
    EXPECT_EQ(nodes, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A chatty network and no link: the queue holds its limit and drops what is new, except a node
// list, which takes the oldest report's place; a report of a value already waiting still
// replaces it.
TEST(ZWaveReportQueue, IsBoundedAndTheNodeListIsNeverDropped) {
    ZWaveReportQueue queue;
    // Node-added events are not merged, so each takes a place until the queue is full: the first
    // kLimit stay and the last 10 are counted as dropped.
    for (size_t i = 0; i < ZWaveReportQueue::kLimit + 10; ++i) {
        queue.add(ZWaveReport::kNodeAdded, json(R"({"nodeId":)" + std::to_string(i) + "}"));
    }
    EXPECT_EQ(queue.size(), ZWaveReportQueue::kLimit);
    EXPECT_EQ(queue.dropped(), 10u);
    // The queue is full here, so the list pushes out node 0. The size stays at the limit and node
    // 1 becomes the front.
    queue.add(ZWaveReport::kNodeList, json(R"({"1":{}})"));
    EXPECT_EQ(queue.size(), ZWaveReportQueue::kLimit);
    const std::vector<ZWaveEventMessage> out = takeAll(queue);
    ASSERT_EQ(out.size(), ZWaveReportQueue::kLimit);
    EXPECT_EQ(out.front().data["nodeId"].asInt(), 1) << "the oldest made room";
    EXPECT_EQ(out.back().type, ZWaveReport::kNodeList);

    for (size_t i = 0; i < ZWaveReportQueue::kLimit; ++i) queue.add(ZWaveReport::kValueChanged, value(int(i), 38, 0, 0));
    // Node 0 already waits, so its new reading must be matched before the limit is applied;
    // otherwise it would be dropped as new. It moves from the front to the back.
    queue.add(ZWaveReport::kValueChanged, value(0, 38, 0, 9));
    EXPECT_EQ(queue.size(), ZWaveReportQueue::kLimit);
    EXPECT_EQ(takeAll(queue).back().data, value(0, 38, 0, 9));
}

}  // namespace
