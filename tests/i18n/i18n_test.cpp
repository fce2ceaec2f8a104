// The window in the user's language, which the test's environment gives
// (LANG=de_DE.UTF-8, with the locale compiled for LOCPATH): the worker's
// English message translated where the window shows it, and the system's own
// words, translated by the C library, passed whole through its conversion.
#include "support/gui_fixture.h"
#include "support/thread_start_failure.h"
#include "translations.h"

#include <gtest/gtest.h>
#include <wx/translation.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

std::string Translated(const char* english) {
    return wxGetTranslation(english).ToStdString(wxConvUTF8);
}

bool IsAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; });
}

class TranslatedFrameTest : public FrameTest {
protected:
    // Once, before the first window, as the program does.
    static void SetUpTestSuite() { UseUserLanguage(); }

    std::string Status() const { return m_probe.Status()->GetLabelText().ToStdString(wxConvUTF8); }
};

TEST_F(TranslatedFrameTest, WorkersEnglishResultIsTranslatedWhenShown) {
    ASSERT_NE(Translated("Aborted by user"), "Aborted by user")
        << "the build tree's catalogs were not found for the test's language";
    EXPECT_EQ(m_probe.Start()->GetLabelText().ToStdString(wxConvUTF8),
              Translated("Start Background Worker"));
    ASSERT_TRUE(Click(m_probe.Start()));
    ASSERT_TRUE(PumpUntil([&] { return m_log->Count(ID_WORKER_RANGE) == 1; }));
    ASSERT_TRUE(Click(m_probe.Abort()));
    ASSERT_TRUE(PumpUntil([&] { return IsIdle(); }));
    // What the worker and the window keep stays English; the label is not.
    EXPECT_EQ(m_probe.AbortText(), "NO MESSAGE AVAILABLE");
    EXPECT_EQ(Status(), Translated("Aborted by user"));
    EXPECT_NE(Status(), "Aborted by user");
}

// Every catalog is UTF-8, which the toolkit must read as such on every
// platform (a toolkit without its encodings reads "DÃ©marrer" here).
TEST(Catalogs, NonAsciiTranslationsArriveWhole) {
    wxTranslations french;
    french.SetLoader(NewCatalogLoader());
    french.SetLanguage("fr");
    ASSERT_TRUE(french.AddCatalog(kTextDomain));
    const wxString* start = french.GetTranslatedString("Start Background Worker", kTextDomain);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->ToStdString(wxConvUTF8), "Démarrer la tâche de fond");
}

TEST_F(TranslatedFrameTest, SystemsReasonSurvivesTheConversionWhole) {
#ifdef __WXMSW__
    GTEST_SKIP() << "the C runtime's reasons are English";
#endif
    // The C library's own words for the failure, in the user's language and
    // its UTF-8: they must hold a non-ASCII character for this test to mean
    // anything (German: "Die Ressource ist zur Zeit nicht verfügbar").
    const std::string reason = std::strerror(EAGAIN);
    ASSERT_FALSE(IsAscii(reason)) << "the C library's reason is ASCII: " << reason;
    {
        ScopedThreadStartFailure failing;
        ASSERT_TRUE(Click(m_probe.Start()));
    }
    std::string expected = Translated("Background Worker could not be started: %s");
    const auto at = expected.find("%s");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(Status(), expected.replace(at, 2, reason));
    EXPECT_TRUE(m_probe.Start()->IsEnabled());
}

}  // namespace
