#include "support/scripted_dialogs.h"

#include <gtest/gtest.h>

namespace brv::test {

ScriptedDialogs::ScriptedDialogs() { core::setDialogs(this); }
ScriptedDialogs::~ScriptedDialogs()
{
    core::setDialogs(nullptr);
    EXPECT_TRUE(queue_.empty()) << "scripted dialog answers left unused: " << queue_.size()
                                << (queue_.empty() ? "" : (" (next: " + queue_.front().kind.toStdString() + ")"));
}

std::vector<ScriptedDialogs::Call> ScriptedDialogs::callsOf(const QString& kind) const
{
    std::vector<Call> out;
    for (const Call& c : calls_)
        if (c.kind == kind)
            out.push_back(c);
    return out;
}

std::optional<ScriptedDialogs::Answer> ScriptedDialogs::take(const QString& kind, const QString& title, const QString& text)
{
    if (queue_.empty() || queue_.front().kind != kind) {
        ADD_FAILURE() << "unexpected dialog " << kind.toStdString() << " \"" << title.toStdString() << "\": "
                      << text.toStdString()
                      << (queue_.empty() ? std::string(" (no answer queued)")
                                         : " (queued: " + queue_.front().kind.toStdString() + ")");
        return std::nullopt;
    }
    Answer a = std::move(queue_.front());
    queue_.pop_front();
    return a;
}

void ScriptedDialogs::box(const QString& kind, QWidget* p, const QString& t, const QString& x)
{
    calls_.push_back({kind, t, x, p});
    if (strict_ || (!queue_.empty() && queue_.front().kind == kind))
        take(kind, t, x);
}

bool ScriptedDialogs::askOkCancel(QWidget* p, const QString& t, const QString& x)
{
    calls_.push_back({QStringLiteral("okcancel"), t, x, p});
    auto a = take(QStringLiteral("okcancel"), t, x);
    return a && a->yes;
}

bool ScriptedDialogs::askYesNo(QWidget* p, const QString& t, const QString& x)
{
    calls_.push_back({QStringLiteral("yesno"), t, x, p});
    auto a = take(QStringLiteral("yesno"), t, x);
    return a && a->yes;
}

std::optional<QString> ScriptedDialogs::askText(QWidget* p, const QString& t, const QString& label, const QString&)
{
    calls_.push_back({QStringLiteral("text"), t, label, p});
    auto a = take(QStringLiteral("text"), t, label);
    return a ? a->text : std::nullopt;
}

QString ScriptedDialogs::chooseFile(QWidget* p, const QString& t, const QString& dir, const QString&)
{
    calls_.push_back({QStringLiteral("file"), t, dir, p});
    auto a = take(QStringLiteral("file"), t, dir);
    return a && a->text ? *a->text : QString();
}

QStringList ScriptedDialogs::chooseFiles(QWidget* p, const QString& t, const QString& dir, const QString&)
{
    calls_.push_back({QStringLiteral("files"), t, dir, p});
    auto a = take(QStringLiteral("files"), t, dir);
    return a ? a->files : QStringList();
}

QString ScriptedDialogs::chooseFolder(QWidget* p, const QString& t, const QString& dir)
{
    calls_.push_back({QStringLiteral("folder"), t, dir, p});
    auto a = take(QStringLiteral("folder"), t, dir);
    return a && a->text ? *a->text : QString();
}

QString ScriptedDialogs::saveFile(QWidget* p, const QString& t, const QString& dir, const QString&)
{
    calls_.push_back({QStringLiteral("save"), t, dir, p});
    auto a = take(QStringLiteral("save"), t, dir);
    return a && a->text ? *a->text : QString();
}

int ScriptedDialogs::exec(QDialog* d)
{
    calls_.push_back({QStringLiteral("exec"), d->windowTitle(), d->objectName(), d->parentWidget()});
    auto a = take(QStringLiteral("exec"), d->windowTitle(), d->objectName());
    if (!a || !a->drive)
        return QDialog::Rejected;
    return a->drive(d);
}

bool ScriptedDialogs::openUrl(const QUrl& url)
{
    calls_.push_back({QStringLiteral("url"), QString(), url.toString(), nullptr});
    return openResult;
}

bool ScriptedDialogs::openFileWithDefaultApp(const QString& path)
{
    calls_.push_back({QStringLiteral("open"), QString(), path, nullptr});
    return openResult;
}

}  // namespace brv::test
