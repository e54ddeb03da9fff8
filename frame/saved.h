// Whether a test disk's record stands on the management disk as it is.
//
// The save and the load keep, beside the test disk's record, a copy of the
// record as they wrote it there (".ss_act.dat.saved", in the record's own
// layout): the save when it gives the record its slot, the load when it
// puts a score file back onto the disk. The test program never writes the
// copy; every answer it writes makes the record differ from it. So a record
// that equals its copy has been saved as it stands (nothing answered or
// finished since), and the test program gives the disk to a new student
// only then. The record itself keeps the layout every stored disk has.
//
// The copy is written on the test disk before the management disk takes
// the record (the save's one visit to the test disk comes first): a save
// that stops between the two (ESC at the management disk prompt, a slot
// taken meanwhile, a kill) leaves the copy claiming a save that did not
// happen, until the disk is saved again or answered on.
#pragma once

#include <cstdint>

#include "frame/records.h"
#include "frame/roster.h"

// Keeps the copy of the record just written to the test disk with the
// slot; a copy that cannot be written is removed, so that no old copy
// stands for it.
void mark_saved(const TestFiles& files, const ScoreRecord* record, int16_t slot);

// Whether the copy beside the test disk's record is the record as read.
bool saved_as_it_stands(const TestFiles& files, const ScoreRecord& on_disk);
// Whether a copy is there and the record as read differs from it: the test
// has gone on since it was saved (false where no copy is kept, as on disks
// from before copies were kept).
bool changed_since_saved(const TestFiles& files, const ScoreRecord& on_disk);
