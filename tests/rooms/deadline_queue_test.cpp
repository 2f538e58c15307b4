// The rooms service's deadline queue: what is due comes out in deadline order, what is not due
// stays, re-armed entries wait for the next sweep, and pushes from several threads are all kept.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qz/rooms/deadline_queue.h"

namespace {

using qz::rooms::DeadlineQueue;

template <class Item>
std::vector<Item> items(const std::vector<typename DeadlineQueue<Item>::Due>& due) {
    std::vector<Item> out;
    for (auto& d : due) out.push_back(d.item);
    return out;
}

TEST(DeadlineQueue, HandsOutOnlyWhatIsDueEarliestFirstAndTiesInPushOrder) {
    DeadlineQueue<std::string> q;
    q.push(30, "c");
    q.push(10, "a");
    q.push(20, "b1");
    q.push(50, "late");
    q.push(20, "b2");
    q.push(20, "b3");
    EXPECT_EQ(q.nextDue(), 10);
    EXPECT_TRUE(q.takeDue(9.999).empty());
    EXPECT_EQ(
        items<std::string>(q.takeDue(20)),
        (std::vector<std::string>{"a", "b1", "b2", "b3"}));  // a deadline of exactly now is due
    EXPECT_EQ(q.size(), 2u);
    auto due = q.takeDue(49);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].item, "c");
    EXPECT_EQ(due[0].atMs, 30);
    EXPECT_EQ(q.nextDue(), 50);
    q.clear();
    EXPECT_FALSE(q.nextDue().has_value());
    EXPECT_TRUE(q.takeDue(1e300).empty());
}

TEST(DeadlineQueue, AnEntryReArmedWhileHandlingWaitsForTheNextCall) {
    DeadlineQueue<int> q;
    q.push(5, 1);
    auto first = q.takeDue(10);
    ASSERT_EQ(first.size(), 1u);
    q.push(10, 1);  // handled, then pushed again at a deadline already reached
    EXPECT_EQ(q.size(), 1u);
    EXPECT_EQ(items<int>(q.takeDue(10)), (std::vector<int>{1}));
}

TEST(DeadlineQueue, KeepsEveryEntryPushedFromSeveralThreadsInOrder) {
    DeadlineQueue<int> q;
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&q, t] {
            for (int i = 0; i < kEach; ++i) q.push((i * 7919) % 1000, t * kEach + i);
        });
    std::vector<DeadlineQueue<int>::Due> taken;
    for (int step = 0; step <= 1000; step += 50) {
        auto due = q.takeDue(step);
        taken.insert(taken.end(), due.begin(), due.end());
    }
    for (auto& th : threads) th.join();
    auto rest = q.takeDue(1000);
    taken.insert(taken.end(), rest.begin(), rest.end());
    ASSERT_EQ(taken.size(), static_cast<std::size_t>(kThreads * kEach));
    std::vector<bool> seen(kThreads * kEach);
    for (auto& d : taken) {
        EXPECT_FALSE(seen[d.item]);
        seen[d.item] = true;
        EXPECT_EQ(d.atMs, (d.item % kEach * 7919) % 1000);
    }
    EXPECT_EQ(q.size(), 0u);
}

}  // namespace
