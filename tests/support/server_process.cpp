// PLACEHOLDER
#include "support/server_process.h"
