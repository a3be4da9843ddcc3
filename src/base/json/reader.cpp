#include "base/json/reader.h"
