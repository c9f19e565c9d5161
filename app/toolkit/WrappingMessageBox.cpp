#include "app/toolkit/WrappingMessageBox.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QShowEvent>
#include <QTextDocument>
#include <QTextOption>

bool WrappingMessageBox::event(QEvent* event)
{
    const bool handled = QMessageBox::event(event);
    // QMessageBox sizes itself again, by a rule of its own, on every layout
    // request.
    if (event->type() == QEvent::LayoutRequest && isVisible())
        fitText();
    return handled;
}

bool WrappingMessageBox::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint && watched == textLabel())
        breakLongWords(textLabel());
    return QMessageBox::eventFilter(watched, event);
}

void WrappingMessageBox::showEvent(QShowEvent* event)
{
    QMessageBox::showEvent(event);
    if (QLabel* label = textLabel())
        label->installEventFilter(this);
    fitText();
    // Centred again at the size the text gave it.
    if (!event->spontaneous())
        adjustPosition(parentWidget());
}

QLabel* WrappingMessageBox::textLabel() const
{
    return findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
}

void WrappingMessageBox::fitText()
{
    QLabel* label = textLabel();
    if (!label)
        return;
    const int limit = screen()->geometry().width() / 2;
    label->setWordWrap(false);
    label->setMinimumWidth(0);
    label->setMaximumWidth(QWIDGETSIZE_MAX);
    const int textWidth = label->sizeHint().width();
    label->setWordWrap(textWidth > limit);
    label->setFixedWidth(qMin(textWidth, limit));
    breakLongWords(label);
    layout()->activate();
    const int width = layout()->totalMinimumSize().width();
    setFixedSize(width, layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                                      : layout()->totalMinimumSize().height());
    // As QMessageBox itself does: what this sizing requested is done.
    QCoreApplication::removePostedEvents(this, QEvent::LayoutRequest);
}

void WrappingMessageBox::breakLongWords(QLabel* label)
{
    if (!label->wordWrap())
        return;
    // The label sets the wrap mode of its text afresh whenever it lays the
    // text out after a change or a resize; laid out now, it keeps this one
    // until the next.
    label->heightForWidth(label->width());
    if (auto* document = label->findChild<QTextDocument*>()) {
        QTextOption option = document->defaultTextOption();
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        document->setDefaultTextOption(option);
    }
}
