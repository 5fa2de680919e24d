#pragma once

// The logger protocol: the link and its frames, every logger command, the recording download,
// and the measurement-file and raw-dump formats. Free functions on one process-wide port.

#include "AdapterNotice.h"
#include "BrevixCommands.h"
#include "BrevixDownload.h"
#include "BrevixLink.h"
#include "Conversions.h"
#include "CsvExport.h"
#include "DownloadPipeline.h"
#include "FixedPoint.h"
#include "LocalTime.h"
#include "MeasurementFile.h"
#include "MeasurementFileReader.h"
#include "RawDump.h"
#include "RawDumpReader.h"
#include "RecordDecoder.h"
#include "RecordingControl.h"
#include "SamplePeriod.h"
#include "SampleTable.h"
