// QVERIFY, QVERIFY2 and QCOMPARE for a helper that returns whether it went
// well: the failure is reported where the helper's check failed, and the
// test stops at QVERIFY(helper(...)).
#pragma once

#include <QTest>

// Returns false from the function it stands in, so it fits only helpers that return bool. The
// do/while makes it a single statement, which keeps an if/else around it intact.
#define HELPER_VERIFY(statement)                                                                                       \
    do {                                                                                                               \
        if (!QTest::qVerify(static_cast<bool>(statement), #statement, "", __FILE__, __LINE__))                         \
            return false;                                                                                              \
    } while (false)

// The same early return with a text of the caller's for the report. The description is evaluated
// on success too, so it should be cheap and free of side effects.
#define HELPER_VERIFY2(statement, description)                                                                         \
    do {                                                                                                               \
        if (!QTest::qVerify(static_cast<bool>(statement), #statement, description, __FILE__, __LINE__))                \
            return false;                                                                                              \
    } while (false)

// Reports both values as well as their expressions. Each argument is evaluated once, and the pair
// must suit an overload of QTest::qCompare.
#define HELPER_COMPARE(actual, expected)                                                                               \
    do {                                                                                                               \
        if (!QTest::qCompare(actual, expected, #actual, #expected, __FILE__, __LINE__))                                \
            return false;                                                                                              \
    } while (false)
