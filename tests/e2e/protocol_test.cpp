#include <gtest/gtest.h>

#include "support/server_process.h"
