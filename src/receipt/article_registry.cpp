#include "receipt/article_registry.h"
