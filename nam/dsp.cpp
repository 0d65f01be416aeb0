#include "nam/dsp.h"
