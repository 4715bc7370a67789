#include "swsettingctl_fixture.h"
