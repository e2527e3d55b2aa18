// The Linux edition's journal: one line per event on standard error.
#pragma once

void editionLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
