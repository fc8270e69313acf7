#pragma once
#include <QObject>
#include <QString>

namespace brv::core {

// A changeable text that labels bind to (status line, counters, reading pane header).
class TextVar : public QObject {
    Q_OBJECT
public:
    explicit TextVar(QString initial = {}, QObject* parent = nullptr) : QObject(parent), value_(std::move(initial)) {}
    const QString& get() const { return value_; }
    void set(const QString& v)
    {
        if (v == value_)
            return;
        value_ = v;
        Q_EMIT changed(value_);
    }

Q_SIGNALS:
    void changed(const QString& value);

private:
    QString value_;
};

}  // namespace brv::core
