/*
 * Builds a credentials form on a dialog that the caller supplies: an introductory sentence, a row
 * each for site, user name and password, and the buttons. Widgets are created first, then given
 * their texts, and last wired so that the buttons end the dialog. Every widget is a child of the
 * dialog, which deletes it; the form object only keeps pointers. Callers fill in the site and the
 * stored credentials after setupUi(), because the texts set here would overwrite the site line.
 */
#include "httpcredentialsdialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>

namespace Nuvex {

void Ui_Dialog::setupUi(QDialog *dialog)
{
    // A name that is already set is kept, so a derived form can choose its own before calling
    // this.
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("Dialog"));
    dialog->resize(389, 243);

    gridLayout = new QGridLayout(dialog);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));

    label = new QLabel(dialog);
    label->setObjectName(QStringLiteral("label"));
    label->setWordWrap(false);
    gridLayout->addWidget(label, 0, 0, 1, 2);

    label_4 = new QLabel(dialog);
    label_4->setObjectName(QStringLiteral("label_4"));
    gridLayout->addWidget(label_4, 1, 0, 1, 1);

    siteDescription = new QLabel(dialog);
    siteDescription->setObjectName(QStringLiteral("siteDescription"));
    QFont font;
    font.setBold(true);
    font.setWeight(75);
    siteDescription->setFont(font);
    siteDescription->setWordWrap(true);
    // The realm is the server's text: shown as it is, never as markup that could restyle the
    // question.
    siteDescription->setTextFormat(Qt::PlainText);
    gridLayout->addWidget(siteDescription, 1, 1, 1, 1);

    label_2 = new QLabel(dialog);
    label_2->setObjectName(QStringLiteral("label_2"));
    gridLayout->addWidget(label_2, 2, 0, 1, 1);

    userEdit = new QLineEdit(dialog);
    userEdit->setObjectName(QStringLiteral("userEdit"));
    gridLayout->addWidget(userEdit, 2, 1, 1, 1);

    label_3 = new QLabel(dialog);
    label_3->setObjectName(QStringLiteral("label_3"));
    gridLayout->addWidget(label_3, 3, 0, 1, 1);

    passwordEdit = new QLineEdit(dialog);
    passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    gridLayout->addWidget(passwordEdit, 3, 1, 1, 1);

    // Row 4 takes up spare height, so the entry rows stay together when the dialog grows.
    gridLayout->addItem(
        new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 4, 0, 1, 1);

    buttonBox = new QDialogButtonBox(dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
    gridLayout->addWidget(buttonBox, 5, 0, 1, 2);

    // Not virtual: this sets the texts of this class even when a derived form makes the call.
    retranslateUi(dialog);
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Finds slots by the object names of the child widgets, so it has to follow their creation and
    // naming.
    QMetaObject::connectSlotsByName(dialog);
}

void Ui_Dialog::retranslateUi(QDialog *dialog)
{
    dialog->setWindowTitle(tr("Http authentication required"));
    label->setText(tr("You need to supply a Username and Password to access this site."));
    label_4->setText(QString());
    // Only a pattern for the caller to fill; running this again later would put the bare pattern
    // back over the real site.
    siteDescription->setText(tr("%1 at %2"));
    label_2->setText(tr("Username:"));
    label_3->setText(tr("Password:"));
}

} // namespace Nuvex
