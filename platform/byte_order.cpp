#include "platform/byte_order.h"
