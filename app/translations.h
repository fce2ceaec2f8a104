#pragma once

#include <wx/defs.h>
#include <wx/localedefs.h>

class wxTranslationsLoader;

// The gettext domain of the program's own messages: its catalogs are
// mt-playground.mo, one per language.
extern const char kTextDomain[];

// Speaks the user's language, chosen the toolkit's way: the C library's
// locale from the environment, then the best of the program's catalogs for
// the user's preferred UI languages, with the toolkit's own catalog in the
// same language. It stays with the English of the sources, quietly, when the
// system has not generated the user's locale or no catalog speaks any of
// their languages. Call it once, on the GUI thread, before the first window.
void UseUserLanguage();

// A new loader of the program's catalogs: from the executable's resources on
// Windows, from the catalogs installed with the program elsewhere.
wxTranslationsLoader* NewCatalogLoader();

// The direction in which the language that the program speaks is written:
// left to right while it speaks English.
wxLayoutDirection SpokenLayoutDirection();
