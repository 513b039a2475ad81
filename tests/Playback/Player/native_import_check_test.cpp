// The libVLC compatibility check against a stub library and the real one.
#include "Playback/Player/NativeImportCheck.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>

#include <cstdlib>

namespace {

std::string stubPath() { return KESTRIN_IMPORT_STUB; }

// A Qt message handler is a plain function pointer and cannot carry state, so the text it collects
// has to live outside the test.
std::string captured;
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    captured += message.toStdString() + "\n";
}

TEST(NativeImportCheck, TheInstalledLibVLCHasEverythingTheLayerCalls)
{
    EXPECT_EQ(NativeImportCheck::check(NativeImportCheck::libraryName), std::nullopt);
    EXPECT_EQ(NativeImportCheck::engineProblem(), std::nullopt);
    // A lower bound on the list keeps the two checks above from passing merely because there was
    // nothing to look up.
    EXPECT_GE(NativeImportCheck::importedNames().size(), 30u);
}

TEST(NativeImportCheck, MissingNamesComeSortedAndAreLogged)
{
    ::unsetenv("KESTRIN_STUB_VLC_VERSION");
    captured.clear();
    // The handler is process-wide. It is put back before the first assertion, because a failing
    // ASSERT returns early and would leave it installed for later tests.
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    const auto problem = NativeImportCheck::check(stubPath());
    qInstallMessageHandler(previous);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(*problem, (std::vector<std::string>{"libvlc_video_get_size", "var_Create"}));
    EXPECT_NE(captured.find("functions missing on this system: libvlc_video_get_size, var_Create"), std::string::npos)
        << captured;
}

TEST(NativeImportCheck, ALibVLCOtherThanVersionThreeIsAProblem)
{
    ::setenv("KESTRIN_STUB_VLC_VERSION", "4.0.0-dev", 1);
    // The variable is removed again before anything is asserted, so a failure here cannot pass the
    // 4.0.0 version on to another test.
    const auto problem = NativeImportCheck::check(stubPath());
    ::unsetenv("KESTRIN_STUB_VLC_VERSION");
    ASSERT_TRUE(problem.has_value());
    // The version entry leads the list ahead of the sorted names, and a wrong version does not
    // stop the search for missing functions.
    EXPECT_EQ(*problem, (std::vector<std::string>{"libVLC 3 (found 4.0.0-dev)", "libvlc_video_get_size",
                                                  "var_Create"}));
}

TEST(NativeImportCheck, ALibraryThatCannotBeOpenedIsNotChecked)
{
    // The result is the same nullopt as for a complete library, so nullopt alone does not prove
    // that the library could be opened.
    EXPECT_EQ(NativeImportCheck::check("libkestrin-no-such-library.so.1"), std::nullopt);
}

} // namespace
