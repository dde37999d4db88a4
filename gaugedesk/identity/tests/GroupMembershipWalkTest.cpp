// Saving a group's membership: the changes, the walk over the group and the changed members,
// and the limit on chain requests in a row, driven by made-up answers.
#include "GroupMembershipWalk.h"

#include <gtest/gtest.h>

namespace
{
using Step = GroupMembershipWalk::Step;

const QString Group = QStringLiteral("00000000000000000000000000000001");
const QString A = QStringLiteral("0000000000000000000000000000000a");
const QString B = QStringLiteral("0000000000000000000000000000000b");
const QString C = QStringLiteral("0000000000000000000000000000000c");
const QString D = QStringLiteral("0000000000000000000000000000000d");

struct ChangeCase {
    const char *name;
    QStringList members;
    QStringList rows;
    QStringList toAdd;
    QStringList toRemove;
};

class MembershipChanges : public ::testing::TestWithParam<ChangeCase>
{
};

TEST_P(MembershipChanges, ListsWhatTheRowsAddAndDrop)
{
    const ChangeCase &c = GetParam();
    GroupMembershipWalk walk(Group, c.members);
    const Step step = walk.save(c.rows);
    EXPECT_EQ(walk.toAdd(), c.toAdd);
    EXPECT_EQ(walk.toRemove(), c.toRemove);
    if (c.toAdd.isEmpty() && c.toRemove.isEmpty()) {
        EXPECT_EQ(step.kind, Step::Close);
        EXPECT_EQ(walk.chainRequests(), 0);
        EXPECT_FALSE(walk.groupFirst());
    } else {
        EXPECT_EQ(step.kind, Step::RequestChain);
        EXPECT_EQ(step.md5, Group);
        EXPECT_TRUE(walk.groupFirst());
        EXPECT_EQ(walk.currentIdentity(), Group);
        EXPECT_EQ(walk.chainRequests(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MembershipChanges,
    ::testing::Values(ChangeCase{"unchanged", {A, B, C}, {A, B, C}, {}, {}},
                      ChangeCase{"unchanged_in_another_order", {A, B, C}, {C, A, B}, {}, {}},
                      ChangeCase{"empty_group_no_rows", {}, {}, {}, {}},
                      ChangeCase{"every_row_removed", {A, B, C}, {}, {}, {A, B, C}},
                      ChangeCase{"member_missing_from_the_store_has_no_row", {A, B, C}, {A, C}, {}, {B}},
                      ChangeCase{"rows_the_group_lacks_are_added_top_to_bottom", {A}, {D, A, C}, {D, C}, {}},
                      ChangeCase{"added_and_removed", {A, B}, {B, C}, {C}, {A}}),
    [](const ::testing::TestParamInfo<ChangeCase> &info) { return std::string(info.param.name); });

TEST(GroupMembershipWalk, WalksTheGroupThenEachChangedMemberOnConfirmedUploads)
{
    GroupMembershipWalk walk(Group, {A, B});
    ASSERT_EQ(walk.save({B, C}).md5, Group);

    EXPECT_EQ(walk.chainCurrent().kind, Step::Wait);
    EXPECT_EQ(walk.chainRequests(), 0);
    // The group's upload carries no member key.
    Step step = walk.uploadAnswered(true, QString());
    EXPECT_FALSE(walk.groupFirst());
    EXPECT_EQ(step.kind, Step::RequestChain);
    EXPECT_EQ(step.md5, C);

    EXPECT_EQ(walk.chainCurrent().kind, Step::Wait);
    step = walk.uploadAnswered(true, C);
    EXPECT_EQ(step.kind, Step::RequestChain);
    EXPECT_EQ(step.md5, A);
    EXPECT_TRUE(walk.toAdd().isEmpty());

    EXPECT_EQ(walk.chainCurrent().kind, Step::Wait);
    step = walk.uploadAnswered(true, A);
    EXPECT_EQ(step.kind, Step::Completed);
    EXPECT_TRUE(walk.toRemove().isEmpty());
    EXPECT_TRUE(walk.currentIdentity().isEmpty());
}

TEST(GroupMembershipWalk, RetriesAskForTheRightChain)
{
    GroupMembershipWalk walk(Group, {A});
    walk.save({});
    // Not a chain: the current identity's chain again.
    Step step = walk.chainNotAChain();
    EXPECT_EQ(step.kind, Step::RequestChain);
    EXPECT_EQ(step.md5, Group);
    // A chain that failed to load: the chain the answer named.
    step = walk.chainFailed(A);
    EXPECT_EQ(step.kind, Step::RequestChain);
    EXPECT_EQ(step.md5, A);
    // A refused upload: the current identity's chain again, nothing dropped from the lists.
    walk.chainCurrent();
    step = walk.uploadAnswered(false, QString());
    EXPECT_EQ(step.kind, Step::RequestChain);
    EXPECT_EQ(step.md5, Group);
    EXPECT_TRUE(walk.groupFirst());
    EXPECT_EQ(walk.toRemove(), QStringList{A});
}

TEST(GroupMembershipWalk, AFifthChainRequestInARowIsRefusedAndTheListsStay)
{
    GroupMembershipWalk walk(Group, {A, B});
    EXPECT_EQ(walk.save({A}).kind, Step::RequestChain);
    for (int i = 2; i <= GroupMembershipWalk::MaxChainRequests; ++i)
        EXPECT_EQ(walk.chainNotAChain().kind, Step::RequestChain) << "request " << i;
    const Step refused = walk.chainFailed(Group);
    EXPECT_EQ(refused.kind, Step::TooManyRequests);
    EXPECT_EQ(walk.toRemove(), QStringList{B});
    EXPECT_EQ(walk.chainNotAChain().kind, Step::TooManyRequests);

    // A chain made current in between starts the count again.
    GroupMembershipWalk counted(Group, {A, B});
    counted.save({A});
    for (int i = 2; i <= GroupMembershipWalk::MaxChainRequests; ++i)
        counted.chainNotAChain();
    counted.chainCurrent();
    EXPECT_EQ(counted.chainNotAChain().kind, Step::RequestChain);

    // Saving again resets the count and the lists.
    EXPECT_EQ(walk.save({A}).kind, Step::RequestChain);
    EXPECT_EQ(walk.chainRequests(), 1);
    EXPECT_EQ(walk.toRemove(), QStringList{B});
}

TEST(GroupMembershipWalk, AnswersForAnotherIdentityLeaveTheCurrentOneInPlace)
{
    GroupMembershipWalk walk(Group, {A, B});
    walk.save({});
    walk.uploadAnswered(true, QString());
    EXPECT_EQ(walk.currentIdentity(), A);
    // A confirmation naming no changed member drops nothing and asks again for the current chain.
    const Step step = walk.uploadAnswered(true, C);
    EXPECT_EQ(step.kind, Step::RequestChain);
    EXPECT_EQ(step.md5, A);
    EXPECT_EQ(walk.toRemove(), (QStringList{A, B}));
}
} // namespace
