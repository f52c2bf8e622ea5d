#include "settings/SettingsFile.h"
// (being written)
