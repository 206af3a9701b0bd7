#pragma once
// The four table generators of live enhancement, in the order of the
// enhancement index that the controls panel and the remote use:
//   0 "None"                   linear over the whole range of the samples' type
//   1 "Stretch by Min/Max"     linear between the first and last non-empty bin
//   2 "Stretch with tolerance" linear between the first and last bin holding
//                              more than 1 % of the largest bin
//   3 "Equalize"               histogram equalisation
// Each makes room through the base operation, then fills table i from
// histogram i with the image library's byte-table generator, for 256 levels.
#include "jxliveenhancement.h"

class JXLinearFullRangeLutGenerator : public JXLutGenerator
{
    Q_OBJECT

public:
    explicit JXLinearFullRangeLutGenerator(QObject *parent = nullptr);
    void apply(JXHistogramList *histograms, JXDisplayTableList *tables) override;
};

class JXLinearDataRangeLutGenerator : public JXLutGenerator
{
    Q_OBJECT

public:
    explicit JXLinearDataRangeLutGenerator(QObject *parent = nullptr);
    void apply(JXHistogramList *histograms, JXDisplayTableList *tables) override;
};

class JXLinearDataToleranceLutGenerator : public JXLutGenerator
{
    Q_OBJECT

public:
    explicit JXLinearDataToleranceLutGenerator(QObject *parent = nullptr);
    void apply(JXHistogramList *histograms, JXDisplayTableList *tables) override;
};

class JXLinearEqualizedLutGenerator : public JXLutGenerator
{
    Q_OBJECT

public:
    explicit JXLinearEqualizedLutGenerator(QObject *parent = nullptr);
    void apply(JXHistogramList *histograms, JXDisplayTableList *tables) override;
};
