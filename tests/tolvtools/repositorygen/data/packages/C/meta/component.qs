// The archives are chosen at run time: component.addDownloadableArchive(...)
function Component() {}
