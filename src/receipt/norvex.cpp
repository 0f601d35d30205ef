#include "receipt/norvex.h"
