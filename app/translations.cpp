#include "translations.h"

#include <wx/arrstr.h>
#include <wx/language.h>
#include <wx/translation.h>
#include <wx/uilocale.h>

#include <memory>

#ifndef __WXMSW__
#include <wx/filename.h>
#include <wx/stdpaths.h>
#endif

const char kTextDomain[] = "mt-playground";

namespace {

// The language of the messages in the sources.
const char kSourceLanguage[] = "en";

bool HasCatalog(const wxArrayString& available, const wxString& lang) {
    return available.Index(lang, false) != wxNOT_FOUND ||
           available.Index(lang.BeforeFirst('_'), false) != wxNOT_FOUND;
}

}  // namespace

void UseUserLanguage() {
    // Without the user's locale the C library speaks C: so does the program,
    // rather than mix its language with the system's English messages.
    if (!wxUILocale::UseDefault()) {
        return;
    }
    // The toolkit's 3.3 series matches the user's languages to the catalogs
    // with its language database, but does not load the database for that:
    // on Windows nothing has loaded it by now, and no language would match.
    // Any lookup loads it; 3.2 needs none, and it costs nothing there.
    wxUILocale::GetLanguageInfo(wxLANGUAGE_ENGLISH);
    auto translations = std::make_unique<wxTranslations>();
    translations->SetLoader(NewCatalogLoader());
    // The toolkit's choice, but made once: a language without a catalog of
    // ours leaves every text as it is in the sources.
    const wxString lang = translations->GetBestTranslation(kTextDomain, kSourceLanguage);
    if (!HasCatalog(translations->GetAvailableTranslations(kTextDomain), lang)) {
        return;
    }
    translations->SetLanguage(lang);
    translations->AddStdCatalog();
    translations->AddCatalog(kTextDomain);
    wxTranslations::Set(translations.release());
}

wxTranslationsLoader* NewCatalogLoader() {
#ifdef __WXMSW__
    // The executable carries its catalogs as resources: nothing lies beside it.
    return new wxResourceTranslationsLoader;
#else
    // <prefix>/bin/mt-playground reads <prefix>/share/locale, wherever the
    // prefix was installed or moved to; the build tree is laid out alike.
    // The toolkit's catalogs are found where the toolkit was installed.
    wxFileName locale(wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath() +
                          wxFileName::GetPathSeparator() + MTP_LOCALE_FROM_BINDIR,
                      "");
    locale.Normalize(wxPATH_NORM_DOTS);
    // Once only, however often it is asked.
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(locale.GetPath());
    return new wxFileTranslationsLoader;
#endif
}

wxLayoutDirection SpokenLayoutDirection() {
    wxTranslations* const translations = wxTranslations::Get();
    if (translations == nullptr) {
        return wxLayout_LeftToRight;
    }
    const wxLanguageInfo* const info =
        wxUILocale::FindLanguageInfo(translations->GetBestTranslation(kTextDomain));
    if (info == nullptr || info->LayoutDirection == wxLayout_Default) {
        return wxLayout_LeftToRight;
    }
    return info->LayoutDirection;
}
