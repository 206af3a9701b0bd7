// The four table generators of live enhancement over the image library's
// byte-table generators.
#include "jxlutgenerators.h"

#include "dlut.h"

namespace {

using ByteTableFill = void (*)(const DHistogram &, std::vector<uint8_t> &, unsigned, void *);

// The common body of the four apply() overrides, which differ only in the fill function they pass.
void fillTables(JXLutGenerator &generator, ByteTableFill fill, JXHistogramList *histograms,
                JXDisplayTableList *tables)
{
    if (!histograms || !tables)
        return;
    // The qualified name bypasses virtual dispatch: a plain generator.apply() would re-enter the
    // override that called this and recurse without end. It must run before the loop, which
    // indexes tables[i] unchecked.
    generator.JXLutGenerator::apply(histograms, tables);
    const unsigned levels = static_cast<unsigned>(generator.levels());
    // Bounded by the histograms, not the tables: after a change from 4 channels to 3, table 3
    // keeps its old values.
    for (size_t i = 0; i < histograms->size(); ++i)
        fill((*histograms)[i], (*tables)[i], levels, nullptr);
}

} // namespace

JXLinearFullRangeLutGenerator::JXLinearFullRangeLutGenerator(QObject *parent)
    : JXLutGenerator(parent)
{
}

void JXLinearFullRangeLutGenerator::apply(JXHistogramList *histograms, JXDisplayTableList *tables)
{
    fillTables(*this, fillLinearFullRange, histograms, tables);
}

JXLinearDataRangeLutGenerator::JXLinearDataRangeLutGenerator(QObject *parent)
    : JXLutGenerator(parent)
{
}

void JXLinearDataRangeLutGenerator::apply(JXHistogramList *histograms, JXDisplayTableList *tables)
{
    fillTables(*this, fillLinearDataRange, histograms, tables);
}

JXLinearDataToleranceLutGenerator::JXLinearDataToleranceLutGenerator(QObject *parent)
    : JXLutGenerator(parent)
{
}

void JXLinearDataToleranceLutGenerator::apply(JXHistogramList *histograms,
                                              JXDisplayTableList *tables)
{
    // No threshold is passed from here; the tolerance is left to the library function.
    fillTables(*this, fillLinearDataTolerance, histograms, tables);
}

JXLinearEqualizedLutGenerator::JXLinearEqualizedLutGenerator(QObject *parent)
    : JXLutGenerator(parent)
{
}

void JXLinearEqualizedLutGenerator::apply(JXHistogramList *histograms, JXDisplayTableList *tables)
{
    // Each channel is equalised from its own histogram alone, so equal samples in two channels can
    // get different display values.
    fillTables(*this, fillLinearEqualized, histograms, tables);
}
