// PLACEHOLDER: replaced by the HTTP work.
#include "support/stub_openapi.h"
