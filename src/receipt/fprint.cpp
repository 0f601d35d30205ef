#include "receipt/fprint.h"
