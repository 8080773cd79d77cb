#include "core/foundation/KZBUtils.h"

// ---- Text and number helpers ----

// ---- end of text and number helpers ----



// ---- Dates, files and HTTP requests ----

// ---- end of dates, files and HTTP requests ----



// ---- Bitrate tables ----

// ---- end of bitrate tables ----
