function Component() {}

// Looks whether the first payload component's file is in the target while its operations are
// made, and leaves a folder that says what it found.
Component.prototype.createOperations = function() {
    component.createOperations();
    var seen = installer.fileExists(installer.value("TargetDir") + "/q1/q1.bin");
    component.addOperation("Mkdir", "@TargetDir@/" + (seen ? "q6-saw-q1" : "q6-saw-nothing"));
}
