function Controller()
{
}

// Leaves the finished page of a maintenance run the way the value "LeaveFinishedPageBy" names,
// never through its "Restart" button.
Controller.prototype.FinishedPageCallback = function()
{
    var how = installer.value("LeaveFinishedPageBy");
    if (how == "next")
        gui.clickButton(buttons.NextButton);
    else if (how == "hide")
        installer.setDefaultPageVisible(Nuvex.InstallationFinished, false);
}
