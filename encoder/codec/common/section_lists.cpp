/*
 * Builds constant tables that pair section ids with nine-character, space-padded labels, one table
 * per frame type plus a relabelled variant for type 2. Macros hold the runs of entries that
 * several tables share, so a change to one reaches each table that expands it. Callers get a table
 * and its length through a lookup by frame type.
 */
#include "encoder/codec/common/section_lists.h"

namespace qvcodec {

namespace {

// The size entry's label is a parameter because it differs between the two refresh tables; its id
// does not.
#define QV_MOTION_SECTIONS(mvs)                                                                   \
    {kSectMvSign, "MVSIGN   "}, {kSectMvPred, "MVPRED   "}, {kSectMvX, "MVX      "},                 \
        {kSectMvY, "MVY      "}, {kSectMvSize, mvs}
#define QV_RESIDUAL_SECTIONS                                                                      \
    {kSectQuant, "QUANT    "}, {kSectDcVal, "DCVAL    "}, {kSectInterlace, "INTERLACE"},             \
        {kSectAcV, "AC_V     "}, {kSectAcU, "AC_U     "}, {kSectAcY, "AC_Y     "}
// Same order as kListP, with kSectRecycle inserted after the header: 16 entries against 15.
#define QV_REFRESH_LIST(mvs)                                                                      \
    {kSectHeader, "HEADER   "}, {kSectRecycle, "RECYCLE  "}, QV_MOTION_SECTIONS(mvs),             \
        {kSectQMatrix, "QMATRIX  "}, {kSectPresent, "PRESENT  "}, {kSectIntra, "INTRA    "},       \
        QV_RESIDUAL_SECTIONS

const SectionListEntry kListI[] = {
    {kSectHeader, "HEADER   "}, {kSectQMatrix, "QMATRIX  "}, QV_RESIDUAL_SECTIONS};
const SectionListEntry kListP[] = {
    {kSectHeader, "HEADER   "}, QV_MOTION_SECTIONS("MVSIZE   "), {kSectQMatrix, "QMATRIX  "},
    {kSectPresent, "PRESENT  "}, {kSectIntra, "INTRA    "},      QV_RESIDUAL_SECTIONS};
const SectionListEntry kListR[] = {QV_REFRESH_LIST("MVSIZE   ")};
// Generation 3 logs the refresh frame's size section under a short name.
const SectionListEntry kListRShortName[] = {QV_REFRESH_LIST("MVS      ")};
const SectionListEntry kListS[] = {{kSectHeader, "HEADER   "}};

#undef QV_MOTION_SECTIONS
#undef QV_RESIDUAL_SECTIONS
#undef QV_REFRESH_LIST

// N is deduced from the array, so the count follows when an entry is added or removed.
template <size_t N> SectionList ListOf(const SectionListEntry (&e)[N]) { return {e, static_cast<int>(N)}; }

}  // namespace

SectionList FrameSectionList(int frameType, SectionNames names) {
    // The mask keeps the low two bits, so 5 selects the P list and default is reached only for 3.
    switch (frameType & 3) {
    case 0: return ListOf(kListI);
    case 1: return ListOf(kListP);
    case 2: return names == SectionNames::RefreshShortName ? ListOf(kListRShortName) : ListOf(kListR);
    default: return ListOf(kListS);
    }
}

}  // namespace qvcodec
