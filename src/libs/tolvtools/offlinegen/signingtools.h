#pragma once

#include <QString>
#include <QStringList>

namespace NuvexTools {

// The platform's signing and disk-image tools as the assembly uses them: external programs
// whose arguments and exit status are all it relies on. A tool that is missing or does not
// start gives a clear error, never a silent success.
class SigningTools
{
public:
    SigningTools();

    // codesign, looked up through PATH when only a name is given.
    QString codesignProgram() const { return m_codesign; }
    void setCodesignProgram(const QString &program) { m_codesign = program; }
    QString diskImageProgram() const { return m_diskImage; }
    void setDiskImageProgram(const QString &program) { m_diskImage = program; }

    // Signs the path (a bundle or a single executable): "--force", "--deep", "--sign",
    // identity, path. Returns false with the failure's log text in errorMessage.
    bool sign(const QString &path, const QString &identity, QString *errorMessage) const;
    // Packs the folder into imagePath under the volume name. Returns false with the failure's
    // text in errorMessage; the folder is left alone either way.
    bool createDiskImage(const QString &imagePath, const QString &sourceFolder,
        const QString &volumeName, QString *errorMessage) const;

private:
    QString m_codesign;
    QString m_diskImage;
};

} // namespace NuvexTools
