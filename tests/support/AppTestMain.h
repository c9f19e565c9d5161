// The main function of a window test: like QTEST_MAIN, but with the
// program's own application object, so that failures reach its error box.
#pragma once

#include "app/Application.h"

#include <QTest>

#define QUMO_APP_TEST_MAIN(TestObject)                                                                                 \
    int main(int argc, char* argv[])                                                                                   \
    {                                                                                                                  \
        QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);                                                         \
        TApplication app(argc, argv);                                                                                  \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
