#pragma once

// The logger protocol: the link and its frames, every logger command, the recording download
// and its decoder. Free functions on one process-wide port. The file formats are in formats/.

#include "AdapterNotice.h"
#include "BrevixCommands.h"
#include "BrevixDownload.h"
#include "BrevixLink.h"
#include "Conversions.h"
#include "DownloadPipeline.h"
#include "FixedPoint.h"
#include "LocalTime.h"
#include "RecordDecoder.h"
#include "RecordingControl.h"
#include "SamplePeriod.h"
