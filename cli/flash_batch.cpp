/*
 * Fans one set of download inputs out to a PortRun per port, and signals once when the last of
 * them has finished. The batch owns the runs, and its settings pointer supplies serial-number
 * generation and the start delay.
 */
#include "cli/flash_batch.h"

#include "download/tool_settings.h"

FlashBatch::FlashBatch(const QStringList& ports, ToolSettings* settings, RunLog* log, UnitRecords* records,
                       QObject* parent)
    : QObject(parent)
    , settings_(settings)
{
    for (const QString& port : ports) {
        runs_.push_back(std::make_unique<PortRun>(port, settings, log, records));
        // Each port's finish checks the whole batch, so finishedAll is emitted only from the last
        // port to finish.
        connect(runs_.back().get(), &PortRun::finished, this, &FlashBatch::onPortFinished);
    }
}

FlashBatch::~FlashBatch()
{
    // Every worker asked first, so that they stop in parallel; each waits in its destructor.
    cancel();
}

SerialNumbers FlashBatch::numbersFor(const QString& port, const QMap<QString, SerialNumbers>& serials)
{
    // Without snAutoGen, a port that is missing from serials gets default-constructed numbers.
    if (!settings_->snAutoGen)
        return serials.value(port);
    // As the GUI gives a connected row fresh numbers.
    SerialNumbers numbers;
    if (settings_->writeMBSN)
        numbers.mbsn = settings_->generateMbsn();
    if (settings_->writePSN)
        numbers.psn = settings_->generatePsn();
    return numbers;
}

void FlashBatch::start(const DownloadInputs& inputs, const QMap<QString, SerialNumbers>& serials)
{
    for (const auto& run : runs_)
        run->start(inputs, numbersFor(run->outcome().port, serials), settings_->startDelay);
}

void FlashBatch::cancel()
{
    for (const auto& run : runs_)
        run->cancel();
}

bool FlashBatch::isFinished() const
{
    for (const auto& run : runs_)
        if (!run->isFinished())
            return false;
    return true;
}

QList<PortOutcome> FlashBatch::outcomes() const
{
    QList<PortOutcome> list;
    for (const auto& run : runs_)
        list << run->outcome();
    return list;
}

void FlashBatch::onPortFinished()
{
    if (isFinished())
        emit finishedAll();
}
