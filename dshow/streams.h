// All of the base classes.
#pragma once

#include <windows.h>
#include <dshow.h>

#include "dshow/allocator.h"
#include "dshow/combase.h"
#include "dshow/factory.h"
#include "dshow/filter.h"
#include "dshow/inputpin.h"
#include "dshow/list.h"
#include "dshow/mediatype.h"
#include "dshow/outputpin.h"
#include "dshow/persist.h"
#include "dshow/pin.h"
#include "dshow/reftime.h"
#include "dshow/setup.h"
#include "dshow/source.h"
#include "dshow/streamcontrol.h"
#include "dshow/sync.h"
#include "dshow/thread.h"
