function Component() {}

// The operations of the component, with an "Execute" of false in front of the one whose number
// the installer value FailAt gives (one past the last: at the end).
Component.prototype.createOperations = function() {
    var failAt = parseInt(installer.value("FailAt", "0"));
    var steps = [
        ["Extract", "installer://F/1.0content.7z", "@TargetDir@"],
        ["Mkdir", "@TargetDir@/made/deeper"],
        ["Copy", "@TargetDir@/f.txt", "@TargetDir@/made/deeper/f-copy.txt"]
    ];
    var blocker = installer.value("Blocker", "");
    if (blocker != "")
        component.addOperation("Mkdir", blocker);
    for (var i = 0; i <= steps.length; ++i) {
        if (i + 1 == failAt)
            component.addOperation("Execute", "false");
        if (i < steps.length)
            component.addOperation(steps[i][0], steps[i][1], steps[i][2]);
    }
    return true;
}
