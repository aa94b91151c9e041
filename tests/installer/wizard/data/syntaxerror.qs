function Controller()
{
    var = ;
}
