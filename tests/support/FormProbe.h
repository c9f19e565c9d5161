// Access to the window's private state and helpers, for the window tests only.
#pragma once

#include "app/Main.h"

#include <QAbstractItemModel>
#include <QListView>
#include <QStringList>

class TForm1Probe {
public:
    explicit TForm1Probe(const TForm1& Form)
        : form(Form)
    {
    }

    bool hasFirmwareLines() const { return form.FirmwareLines.has_value(); }
    QByteArrayList firmwareLines() const { return form.FirmwareLines ? form.FirmwareLines->toList() : QByteArrayList(); }
    QByteArray newVersion() const { return form.NewVersion; }
    bool uploadActive() const { return form.Steps.uploadActive(); }

    // Writes a label as the window's handlers do.
    static void setCaption(QLabel* label, const QByteArray& caption) { TForm1::SetCaption(label, caption); }

    // What the record list shows, row by row.
    QStringList listed() const
    {
        QStringList rows;
        const QAbstractItemModel* model = form.ListBox1->model();
        for (int row = 0; row < model->rowCount(); ++row)
            rows.append(model->index(row, 0).data().toString());
        return rows;
    }

private:
    const TForm1& form;
};
