#pragma once
// The checking build's stand-in for the toolkit's header of that name.
#include "../fake_toolkit.h"
