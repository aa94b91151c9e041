function Controller()
{
}

Controller.prototype.IntroductionPageCallback = function()
{
    throw new Error("intro went wrong");
}
