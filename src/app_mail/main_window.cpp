#include "app_mail/main_window.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "app_mail/core/app_state.h"
#include "app_mail/wiring.h"

namespace brv::app {

void build_main_window_before_config(QWidget* root)
{
    root->setWindowTitle(QStringLiteral("Assistant PJ TAVEL-Raderi"));
    root->setStyleSheet(QStringLiteral("QWidget#root { background: #eef3f8; }"));
    root->resize(1400, 850);
}

void build_main_window_after_config(QWidget* root)
{
    auto* layout = new QVBoxLayout(root);
    auto* status = new QLabel(core::appState().var_statut.get(), root);
    QObject::connect(&core::appState().var_statut, &core::TextVar::changed, status, &QLabel::setText);
    layout->addWidget(status);
    register_actions(root);
}

}  // namespace brv::app
