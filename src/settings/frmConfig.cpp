#include "settings/frmConfig.h"
// (being written)
