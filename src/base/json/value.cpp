#include "base/json/value.h"
