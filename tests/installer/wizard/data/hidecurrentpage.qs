function Controller()
{
}

// Takes the page named by the value "HideCurrentPage" out of the wizard while it is current.
function hideIfNamed(name, id)
{
    if (installer.value("HideCurrentPage") == name)
        installer.setDefaultPageVisible(id, false);
}

Controller.prototype.IntroductionPageCallback = function()
{
    hideIfNamed("IntroductionPage", Nuvex.Introduction);
}

Controller.prototype.TargetDirectoryPageCallback = function()
{
    hideIfNamed("TargetDirectoryPage", Nuvex.TargetDirectory);
}
